// Network service: TCP listeners on a loopback address, and whether a port there answers.
// Implemented in network.cpp, the same on every system, over posix/network.cpp and
// win32/network.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/base/error.h"

namespace qm::platform {

/// A loopback address a listener can be opened on.
enum class Loopback {
  /// 127.0.0.1.
  kIpv4,
  /// ::1.
  kIpv6,
};

/// A TCP listener on a loopback address (or a socket only bound there), closed when the object
/// goes away.
class TcpListener {
 public:
  TcpListener() = default;
  TcpListener(TcpListener&& other) noexcept;
  TcpListener& operator=(TcpListener&& other) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener();

  /// A plain socket bound to `address`:`port` (port 0: one the system picks) and listening. On
  /// POSIX it carries SO_REUSEADDR, as servers there set it (which only lets a port in TIME_WAIT
  /// be taken again); on Windows no address-reuse option is requested. When the machine lacks
  /// the address (no IPv6, or no ::1 configured) the error is of kind kAddressUnavailable; when
  /// the system refuses the port to this user (a port below the unprivileged range, one in an
  /// excluded port range on Windows) it is of kind kForbidden.
  static Result<TcpListener> listenLoopback(int port, Loopback address = Loopback::kIpv4);

  /// A socket bound to `address`:`port` that does not listen, so that a connection there is
  /// refused and no other program can take the address while it is held: on POSIX without
  /// SO_REUSEADDR (no socket then shares the address, whatever its options), on Windows with
  /// SO_EXCLUSIVEADDRUSE. Errors are of the kinds listenLoopback() gives; an address that a
  /// socket holds already fails with kind kOther.
  static Result<TcpListener> holdLoopback(int port, Loopback address);

  /// The port the listener is bound to.
  int port() const { return port_; }

  /// The listening socket (a file descriptor, or a SOCKET on Windows), still owned by the
  /// listener.
  std::intptr_t handle() const { return socket_; }

  /// Closes the listener now; later calls do nothing.
  void close();

 private:
  // "127.0.0.1:port" or "[::1]:port", as errors name the address.
  static std::string addressText(Loopback address, int port);

  std::intptr_t socket_ = -1;
  int port_ = 0;
};

/// How long acceptsConnection() waits for a connection that is neither accepted nor refused at
/// once. On loopback a listener's kernel accepts within microseconds.
inline constexpr int kConnectWaitMilliseconds = 20;

/// Whether a program accepts TCP connections on `address`:`port`, whatever address it listens
/// on: a connection is tried and closed at once, without a byte sent. A refusal costs next to
/// nothing: on Windows, whose TCP retries a refused SYN for about two seconds, the SYN is not
/// retried (SIO_TCP_INITIAL_RTO) and on every system the attempt is given up after
/// kConnectWaitMilliseconds. A missing address or any failure counts as no.
bool acceptsConnection(int port, Loopback address);

/// The sentence of the no-free-port error on ports held without a listener: that a program can
/// hold a port so, and which command of the system lists such sockets, or that none does.
std::string_view boundSocketsSentence();

}  // namespace qm::platform
