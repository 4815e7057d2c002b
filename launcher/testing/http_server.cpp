/*
 * Answers HTTP requests on a thread of its own: it takes a connection, reads up to the blank line
 * that ends the head, records the head and sends back whatever the callback makes of it. The
 * callback runs on that thread, so state it shares with the test needs its own locking. The mutex
 * guards the recorded heads, while the stop flag and the request count are atomic.
 */
#include "launcher/testing/http_server.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qm::testing {

namespace {

// The longest one accept or receive waits before stop_ is looked at again, which keeps the
// destructor's join short.
constexpr std::chrono::milliseconds kTick{20};

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Answer answer) : answer_(std::move(answer)) {
  Result<platform::TcpListener> l = platform::TcpListener::listenLoopback(0);
  EXPECT_TRUE(l) << l.error().message();
  if (l) listener_ = std::move(*l);
  // Started last, since serve() uses listener_ without a lock.
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stop_ = true;
  thread_.join();
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<std::string> LoopbackHttpServer::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void LoopbackHttpServer::serve() {
  std::vector<platform::TcpConnection> held;
  while (!stop_) {
    Result<std::optional<platform::TcpConnection>> accepted = listener_.accept(kTick);
    if (!accepted || !*accepted) continue;
    platform::TcpConnection connection = std::move(**accepted);
    std::string head;
    while (!stop_ && head.find("\r\n\r\n") == std::string::npos) {
      char buffer[4096];
      Result<std::size_t> n = connection.receive(buffer, sizeof buffer, kTick);
      if (!n) continue;
      if (*n == 0) break;
      head.append(buffer, *n);
    }
    if (head.find("\r\n\r\n") == std::string::npos) continue;
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(head);
    }
    // Counted after the head is stored, so a test that sees requests() reach 1 also finds that
    // head in heads().
    ++requests_;
    Reply reply = answer_(head);
    // A client that hung up early is what some tests are about.
    (void)connection.send(reply.bytes);
    // `held` belongs to serve(), so these connections stay open until the thread ends.
    if (reply.hold) held.push_back(std::move(connection));
  }
}

Reply httpAnswer(int status, const std::string& reason, const std::string& body,
                 const std::string& extraHeaders) {
  // Each line in `extraHeaders` must bring its own "\r\n"; the one added after them is the blank
  // line that ends the head.
  return {"HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body};
}

}  // namespace qm::testing
