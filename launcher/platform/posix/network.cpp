// The network service for POSIX systems: BSD sockets.
#include "launcher/platform/network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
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

}  // namespace

void TcpListener::close() { closeSocket(socket_); }

Result<TcpListener> TcpListener::listenLoopback(int port, Loopback address) {
  const bool v6 = address == Loopback::kIpv6;
  const std::string subject = addressText(address, port);
  // socket() says EAFNOSUPPORT without IPv6 in the kernel, bind() EADDRNOTAVAIL when the
  // loopback interface has no ::1.
  auto addressError = [&subject](std::string_view op, int err) {
    Error e = osError(op, subject, err);
    if (err != EAFNOSUPPORT && err != EADDRNOTAVAIL) return e;
    return Error::make(e.message(), ErrorKind::kAddressUnavailable);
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
  sockaddr_storage storage{};
  socklen_t len = 0;
  if (v6) {
    auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
    addr->sin6_family = AF_INET6;
    addr->sin6_port = htons(static_cast<std::uint16_t>(port));
    addr->sin6_addr = in6addr_loopback;
    len = sizeof *addr;
  } else {
    auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
    addr->sin_family = AF_INET;
    addr->sin_port = htons(static_cast<std::uint16_t>(port));
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *addr;
  }
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  if (::bind(fd, addr, len) != 0) return fail(addressError("bind", errno));
  if (::listen(fd, SOMAXCONN) != 0) return fail(osError("listen", subject, errno));
  len = sizeof storage;
  if (::getsockname(fd, addr, &len) != 0) return fail(osError("getsockname", subject, errno));
  listener.port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                            : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return listener;
}

}  // namespace qm::platform
