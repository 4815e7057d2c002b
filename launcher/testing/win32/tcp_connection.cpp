// The tests' TCP connections over Winsock.
#include "launcher/testing/tcp_connection.h"

#include <winsock2.h>

#include <algorithm>

#include "launcher/platform/win32/os_error.h"

namespace qm::testing {

namespace {

SOCKET asSocket(std::intptr_t s) { return static_cast<SOCKET>(s); }

// Call it straight after the failing Winsock call, as another call may change the thread's last
// error.
Error socketError(std::string_view op) {
  return platform::osError(op, "", static_cast<DWORD>(WSAGetLastError()));
}

// Waits until `s` is readable (or has a connection to accept); false when the time ran out.
Result<bool> waitReadable(SOCKET s, std::chrono::milliseconds timeout) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = POLLRDNORM;
  // WSAPoll() waits without end on a negative timeout, so that becomes 0; the upper cap keeps the
  // value within an INT.
  auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 1 << 30);
  int rc = WSAPoll(&p, 1, static_cast<INT>(ms));
  if (rc == SOCKET_ERROR) return fail(socketError("poll"));
  // A hang-up or an error counts as ready too, and the call that follows reports it.
  return rc > 0;
}

}  // namespace

void TcpConnection::close() {
  if (asSocket(socket_) != INVALID_SOCKET) closesocket(asSocket(socket_));
  // INVALID_SOCKET is stored as -1, the same value a default-constructed connection holds, so
  // closing either again does nothing.
  socket_ = static_cast<std::intptr_t>(INVALID_SOCKET);
}

Result<std::size_t> TcpConnection::receive(void* data, std::size_t size,
                                           std::chrono::milliseconds timeout) {
  Result<bool> readable = waitReadable(asSocket(socket_), timeout);
  if (!readable) return fail(readable.error());
  // An error rather than a count of 0, which stands for the peer having closed its side.
  if (!*readable) return fail(Error::make("receive: timed out"));
  // recv() takes its length as an int, so a larger buffer is offered only in part; callers must
  // expect fewer bytes than `size` anyway.
  int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
  int n = recv(asSocket(socket_), static_cast<char*>(data), chunk, 0);
  if (n == SOCKET_ERROR) return fail(socketError("receive"));
  return static_cast<std::size_t>(n);
}

Error TcpConnection::send(std::string_view data) {
  while (!data.empty()) {
    // The length is an int here as well, so 3 GiB of data needs at least three rounds of the loop.
    int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30));
    int n = ::send(asSocket(socket_), data.data(), chunk, 0);
    if (n == SOCKET_ERROR) return socketError("send");
    // Moves on by what was really sent, which may be less than `chunk`.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::optional<TcpConnection>> accept(platform::TcpListener& listener,
                                            std::chrono::milliseconds timeout) {
  const SOCKET listening = asSocket(listener.handle());
  Result<bool> readable = waitReadable(listening, timeout);
  if (!readable) return fail(readable.error());
  // No connection in time is a success with an empty optional; only a failing call gives an error.
  if (!*readable) return std::optional<TcpConnection>();
  SOCKET s = ::accept(listening, nullptr, nullptr);
  if (s == INVALID_SOCKET) return fail(socketError("accept"));
  return std::optional<TcpConnection>(TcpConnection(static_cast<std::intptr_t>(s)));
}

}  // namespace qm::testing
