// A loopback HTTP server for the tests.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/platform/network.h"
#include "launcher/testing/tcp_connection.h"

namespace qm::testing {

/// What the test server sends back for one request.
struct Reply {
  /// Raw bytes, sent as they are.
  std::string bytes;
  /// Keeps the connection open after the bytes until the server goes away.
  bool hold = false;
};

/// A tiny HTTP server on 127.0.0.1 for tests, serving one connection at a time on its own
/// thread. Each request's head goes to `answer`, whose reply is sent back; then the connection
/// is closed unless the reply holds it.
class LoopbackHttpServer {
 public:
  using Answer = std::function<Reply(const std::string& requestHead)>;

  explicit LoopbackHttpServer(Answer answer);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return listener_.port(); }

  /// "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "") const;

  /// How many requests have been read so far.
  int requests() const { return requests_; }

  /// The request heads read so far.
  std::vector<std::string> heads() const;

 private:
  void serve();

  Answer answer_;
  platform::TcpListener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

/// A complete answer with `status`, the reason `reason`, `body` and further header lines.
Reply httpAnswer(int status, const std::string& reason, const std::string& body = "",
                 const std::string& extraHeaders = "");

}  // namespace qm::testing
