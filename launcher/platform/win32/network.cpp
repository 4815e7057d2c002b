// The network service for Windows: Winsock.
#include "launcher/platform/network.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <mstcpip.h>

#include <algorithm>
#include <string>

#include "launcher/platform/win32/os_error.h"

namespace qm::platform {

namespace {

SOCKET asSocket(std::intptr_t s) { return static_cast<SOCKET>(s); }

// Winsock is started once for the process and never cleaned up: sockets may be used until the
// process ends.
Error startWinsock() {
  static const int rc = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (rc != 0) return osError("WSAStartup", "", static_cast<DWORD>(rc));
  return {};
}

Error socketError(std::string_view op, std::string_view subject) {
  return osError(op, subject, static_cast<DWORD>(WSAGetLastError()));
}

void closeSocket(std::intptr_t& s) {
  if (asSocket(s) != INVALID_SOCKET) closesocket(asSocket(s));
  s = static_cast<std::intptr_t>(INVALID_SOCKET);
}

// The loopback address `address`:`port` in `storage`; returns its length.
int loopbackAddress(Loopback address, int port, sockaddr_storage& storage) {
  storage = {};
  if (address == Loopback::kIpv6) {
    auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
    addr->sin6_family = AF_INET6;
    addr->sin6_port = htons(static_cast<u_short>(port));
    addr->sin6_addr.s6_addr[15] = 1;  // ::1
    return sizeof *addr;
  }
  auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
  addr->sin_family = AF_INET;
  addr->sin_port = htons(static_cast<u_short>(port));
  addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sizeof *addr;
}

// Whether the connection on the non-blocking socket `s` is made within the wait.
bool connects(SOCKET s, const sockaddr* addr, int len) {
  if (connect(s, addr, len) == 0) return true;
  if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
  // A connection that is made shows as writable, one that fails as an exception.
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval wait{.tv_sec = 0, .tv_usec = kConnectWaitMilliseconds * 1000};
  if (select(0, nullptr, &writable, &failed, &wait) <= 0) return false;
  return FD_ISSET(s, &writable) && !FD_ISSET(s, &failed);
}

// WSASocketW says WSAEAFNOSUPPORT without an IPv6 stack, bind() WSAEADDRNOTAVAIL when the
// loopback has no ::1.
// bind() says WSAEACCES for a port in an excluded port range.
Error addressError(std::string_view op, std::string_view subject) {
  const int code = WSAGetLastError();
  Error e = osError(op, subject, static_cast<DWORD>(code));
  if (code == WSAEACCES) return e.withKind(ErrorKind::kForbidden);
  if (code != WSAEAFNOSUPPORT && code != WSAEADDRNOTAVAIL) return e;
  return e.withKind(ErrorKind::kAddressUnavailable);
}

// A socket that children do not inherit, bound to `address`:`port` in `socket`, with
// SO_EXCLUSIVEADDRUSE when `exclusive`; `storage` holds the address after.
Error bindSocket(std::intptr_t& socket, Loopback address, int port, std::string_view subject,
                 bool exclusive, sockaddr_storage& storage) {
  if (Error e = startWinsock()) return e;
  SOCKET s = WSASocketW(address == Loopback::kIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP,
                        nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return addressError("socket", subject);
  socket = static_cast<std::intptr_t>(s);
  BOOL on = TRUE;
  if (exclusive && setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&on),
                              sizeof on) == SOCKET_ERROR) {
    return socketError("setsockopt", subject);
  }
  const int len = loopbackAddress(address, port, storage);
  if (bind(s, reinterpret_cast<sockaddr*>(&storage), len) == SOCKET_ERROR) {
    return addressError("bind", subject);
  }
  return {};
}

}  // namespace

void TcpListener::close() { closeSocket(socket_); }

Result<TcpListener> TcpListener::holdLoopback(int port, Loopback address) {
  TcpListener held;
  sockaddr_storage storage;
  const std::string subject = addressText(address, port);
  if (Error e = bindSocket(held.socket_, address, port, subject, true, storage)) return fail(e);
  held.port_ = port;
  return held;
}

Result<TcpListener> TcpListener::listenLoopback(int port, Loopback address) {
  const bool v6 = address == Loopback::kIpv6;
  const std::string subject = addressText(address, port);
  TcpListener listener;
  sockaddr_storage storage;
  if (Error e = bindSocket(listener.socket_, address, port, subject, false, storage)) {
    return fail(e);
  }
  const SOCKET s = asSocket(listener.socket_);
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  if (listen(s, SOMAXCONN) == SOCKET_ERROR) return fail(socketError("listen", subject));
  int len = sizeof storage;
  if (getsockname(s, addr, &len) == SOCKET_ERROR) {
    return fail(socketError("getsockname", subject));
  }
  listener.port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                            : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return listener;
}

bool acceptsConnection(int port, Loopback address) {
  if (startWinsock()) return false;
  SOCKET s = WSASocketW(address == Loopback::kIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP,
                        nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return false;
  std::intptr_t owned = static_cast<std::intptr_t>(s);
  // A refused SYN is not sent again, so a port without a listener fails at once. Systems
  // before Windows 10 1703 (and Wine) lack the option; the wait below bounds the cost there.
  TCP_INITIAL_RTO_PARAMETERS rto{.Rtt = TCP_INITIAL_RTO_UNSPECIFIED_RTT,
                                 .MaxSynRetransmissions = TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS};
  DWORD returned = 0;
  (void)WSAIoctl(s, SIO_TCP_INITIAL_RTO, &rto, sizeof rto, nullptr, 0, &returned, nullptr, nullptr);
  u_long nonBlocking = 1;
  bool accepted = false;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) == 0) {
    sockaddr_storage storage;
    const int len = loopbackAddress(address, port, storage);
    accepted = connects(s, reinterpret_cast<sockaddr*>(&storage), len);
  }
  closeSocket(owned);
  return accepted;
}

// netstat -a lists listeners and connections only; its -q lists the sockets that are only bound
// too, in the state BOUND.
std::string_view boundSocketsSentence() {
  return "A program can also hold a port without listening on it, which netstat -ano does not "
         "show: netstat -anoq lists such ports as BOUND, with the ID of the process that holds "
         "them.";
}

}  // namespace qm::platform
