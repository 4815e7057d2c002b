// The tests' TCP connections over POSIX sockets.
#include "launcher/testing/tcp_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "launcher/platform/posix/os_error.h"

namespace qm::testing {

namespace {

using platform::osError;

int asFd(std::intptr_t s) { return static_cast<int>(s); }

// poll() takes an int and waits forever on a negative one, so -5 becomes 0 and very long waits are
// capped at 1 << 30 milliseconds, about 12 days.
int pollTimeout(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 1 << 30));
}

// Waits until `fd` is readable; false when the time ran out.
Result<bool> waitReadable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int rc = ::poll(&p, 1, pollTimeout(timeout));
    // poll() also counts a hang-up or a socket error as ready, so those come back as true and the
    // recv() or accept() that follows reports them.
    if (rc >= 0) return rc > 0;
    if (errno != EINTR) return fail(osError("poll", "", errno));
  }
}

}  // namespace

void TcpConnection::close() {
  if (socket_ >= 0) ::close(asFd(socket_));
  // Forgetting the descriptor makes a second close() harmless; its number may by then belong to
  // another open file.
  socket_ = -1;
}

Result<std::size_t> TcpConnection::receive(void* data, std::size_t size,
                                           std::chrono::milliseconds timeout) {
  Result<bool> readable = waitReadable(asFd(socket_), timeout);
  if (!readable) return fail(readable.error());
  // Running out of time has to be an error here, because a count of 0 already means that the peer
  // closed its side.
  if (!*readable) return fail(Error::make("receive: timed out"));
  for (;;) {
    ssize_t n = ::recv(asFd(socket_), data, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(osError("receive", "", errno));
  }
}

Error TcpConnection::send(std::string_view data) {
  while (!data.empty()) {
    // With MSG_NOSIGNAL a peer that has gone away gives an EPIPE error instead of a SIGPIPE, which
    // would end the test process.
    ssize_t n = ::send(asFd(socket_), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("send", "", errno);
    }
    // The kernel may take only part of the data: if 4 of 10 bytes went out, the loop goes on with
    // the other 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::optional<TcpConnection>> accept(platform::TcpListener& listener,
                                            std::chrono::milliseconds timeout) {
  const int listening = asFd(listener.handle());
  Result<bool> readable = waitReadable(listening, timeout);
  if (!readable) return fail(readable.error());
  // Unlike in receive(), running out of time is a success here, with an empty optional.
  if (!*readable) return std::optional<TcpConnection>();
  for (;;) {
    int fd = ::accept(listening, nullptr, nullptr);
    if (fd >= 0) {
      // Owned before the fcntl() call, so that the early return on its failure closes the
      // descriptor.
      TcpConnection connection(fd);
      // Kept out of the processes the tests start.
      if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return fail(osError("fcntl", "", errno));
      return std::optional<TcpConnection>(std::move(connection));
    }
    if (errno != EINTR) return fail(osError("accept", "", errno));
  }
}

}  // namespace qm::testing
