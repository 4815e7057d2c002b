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

// socket() says EAFNOSUPPORT without IPv6 in the kernel, bind() EADDRNOTAVAIL when the
// loopback interface has no ::1.
// bind() says EACCES for a port below net.ipv4.ip_unprivileged_port_start.
Error addressError(std::string_view op, std::string_view subject, int err) {
  Error e = osError(op, subject, err);
  if (err == EACCES) return e.withKind(ErrorKind::kForbidden);
  if (err != EAFNOSUPPORT && err != EADDRNOTAVAIL) return e;
  return e.withKind(ErrorKind::kAddressUnavailable);
}

// A close-on-exec socket bound to `address`:`port` in `socket`, with SO_REUSEADDR when `reuse`;
// `storage` holds the address after.
Error bindSocket(std::intptr_t& socket, Loopback address, int port, std::string_view subject,
                 bool reuse, sockaddr_storage& storage) {
  int fd = ::socket(address == Loopback::kIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return addressError("socket", subject, errno);
  socket = fd;
  if (Error e = setCloseOnExec(fd)) return e;
  int on = 1;
  if (reuse && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return osError("setsockopt", subject, errno);
  }
  socklen_t len = loopbackAddress(address, port, storage);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0) {
    return addressError("bind", subject, errno);
  }
  return {};
}

}  // namespace

void TcpListener::close() { closeSocket(socket_); }

Result<TcpListener> TcpListener::holdLoopback(int port, Loopback address) {
  TcpListener held;
  sockaddr_storage storage;
  const std::string subject = addressText(address, port);
  if (Error e = bindSocket(held.socket_, address, port, subject, false, storage)) return fail(e);
  held.port_ = port;
  return held;
}

Result<TcpListener> TcpListener::listenLoopback(int port, Loopback address) {
  const bool v6 = address == Loopback::kIpv6;
  const std::string subject = addressText(address, port);
  TcpListener listener;
  sockaddr_storage storage;
  if (Error e = bindSocket(listener.socket_, address, port, subject, true, storage)) return fail(e);
  const int fd = asFd(listener.socket_);
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  if (::listen(fd, SOMAXCONN) != 0) return fail(osError("listen", subject, errno));
  socklen_t len = sizeof storage;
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

// Linux lists bound-only TCP sockets through sock_diag from 6.8 on, and iproute2's ss asks for
// them from 6.8 on; /proc/net/tcp, netstat, lsof and older ss versions never show them.
std::string_view boundSocketsSentence() {
  return "A program can also hold a port without listening on it, which lists of listening "
         "ports do not show: on Linux 6.8 or later, ss -tanB (iproute2 6.8 or later) lists such "
         "sockets, and no older listing shows them.";
}

}  // namespace qm::platform
