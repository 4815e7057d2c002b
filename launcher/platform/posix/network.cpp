// The network service for POSIX systems: BSD sockets.
#include "launcher/platform/network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "launcher/platform/posix/os_error.h"

namespace qm::platform {

namespace {

int asFd(std::intptr_t s) { return static_cast<int>(s); }

// Keeps `fd` out of the processes the launcher starts.
Error setCloseOnExec(int fd) {
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return osError("fcntl", "", errno);
  return {};
}

void closeSocket(std::intptr_t& s) {
  if (s >= 0) ::close(asFd(s));
  s = -1;
}

// The loopback address `address`:`port` in `storage`; returns its length.
socklen_t loopbackAddress(Loopback address, int port, sockaddr_storage& storage) {
  storage = {};
  if (address == Loopback::kIpv6) {
    auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
    addr->sin6_family = AF_INET6;
    addr->sin6_port = htons(static_cast<std::uint16_t>(port));
    addr->sin6_addr = in6addr_loopback;
    return sizeof *addr;
  }
  auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
  addr->sin_family = AF_INET;
  addr->sin_port = htons(static_cast<std::uint16_t>(port));
  addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sizeof *addr;
}

// Whether the connection on the non-blocking socket `fd` is made within the wait.
bool connects(int fd, const sockaddr* addr, socklen_t len) {
  if (::connect(fd, addr, len) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
  if (::poll(&p, 1, kConnectWaitMilliseconds) != 1) return false;
  int err = 0;
  socklen_t errLen = sizeof err;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) == 0 && err == 0;
}

}  // namespace

void TcpListener::close() { closeSocket(socket_); }

Result<TcpListener> TcpListener::listenLoopback(int port, Loopback address) {
  const bool v6 = address == Loopback::kIpv6;
  const std::string subject = addressText(address, port);
  // socket() says EAFNOSUPPORT without IPv6 in the kernel, bind() EADDRNOTAVAIL when the
  // loopback interface has no ::1.
  // bind() says EACCES for a port below net.ipv4.ip_unprivileged_port_start.
  auto addressError = [&subject](std::string_view op, int err) {
    Error e = osError(op, subject, err);
    if (err == EACCES) return e.withKind(ErrorKind::kForbidden);
    if (err != EAFNOSUPPORT && err != EADDRNOTAVAIL) return e;
    return e.withKind(ErrorKind::kAddressUnavailable);
  };
  TcpListener listener;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return fail(addressError("socket", errno));
  listener.socket_ = fd;
  if (Error e = setCloseOnExec(fd)) return fail(e);
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return fail(osError("setsockopt", subject, errno));
  }
  sockaddr_storage storage;
  socklen_t len = loopbackAddress(address, port, storage);
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  if (::bind(fd, addr, len) != 0) return fail(addressError("bind", errno));
  if (::listen(fd, SOMAXCONN) != 0) return fail(osError("listen", subject, errno));
  len = sizeof storage;
  if (::getsockname(fd, addr, &len) != 0) return fail(osError("getsockname", subject, errno));
  listener.port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                            : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return listener;
}

bool acceptsConnection(int port, Loopback address) {
  std::intptr_t s = ::socket(address == Loopback::kIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  const int fd = asFd(s);
  const int flags = ::fcntl(fd, F_GETFL);
  bool accepted = false;
  if (!setCloseOnExec(fd) && flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
    sockaddr_storage storage;
    const socklen_t len = loopbackAddress(address, port, storage);
    accepted = connects(fd, reinterpret_cast<sockaddr*>(&storage), len);
  }
  closeSocket(s);
  return accepted;
}

}  // namespace qm::platform
