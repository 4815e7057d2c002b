// The network service for Windows: Winsock.
#include "launcher/platform/network.h"

#include <winsock2.h>
#include <ws2tcpip.h>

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

}  // namespace

void TcpListener::close() { closeSocket(socket_); }

Result<TcpListener> TcpListener::listenLoopback(int port, Loopback address) {
  const bool v6 = address == Loopback::kIpv6;
  const std::string subject = addressText(address, port);
  // WSASocketW says WSAEAFNOSUPPORT without an IPv6 stack, bind() WSAEADDRNOTAVAIL when the
  // loopback has no ::1.
  auto addressError = [&subject](std::string_view op) {
    const int code = WSAGetLastError();
    Error e = osError(op, subject, static_cast<DWORD>(code));
    if (code != WSAEAFNOSUPPORT && code != WSAEADDRNOTAVAIL) return e;
    return Error::make(e.message(), ErrorKind::kAddressUnavailable);
  };
  if (Error e = startWinsock()) return fail(e);
  TcpListener listener;
  SOCKET s = WSASocketW(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return fail(addressError("socket"));
  listener.socket_ = static_cast<std::intptr_t>(s);
  sockaddr_storage storage{};
  int len = 0;
  if (v6) {
    auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
    addr->sin6_family = AF_INET6;
    addr->sin6_port = htons(static_cast<u_short>(port));
    addr->sin6_addr.s6_addr[15] = 1;  // ::1
    len = sizeof *addr;
  } else {
    auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
    addr->sin_family = AF_INET;
    addr->sin_port = htons(static_cast<u_short>(port));
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *addr;
  }
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  if (bind(s, addr, len) == SOCKET_ERROR) return fail(addressError("bind"));
  if (listen(s, SOMAXCONN) == SOCKET_ERROR) return fail(socketError("listen", subject));
  len = sizeof storage;
  if (getsockname(s, addr, &len) == SOCKET_ERROR) {
    return fail(socketError("getsockname", subject));
  }
  listener.port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                            : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return listener;
}

}  // namespace qm::platform
