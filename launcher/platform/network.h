#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "launcher/base/error.h"

namespace qm::platform {

/// A connected TCP socket, closed when the object goes away.
class TcpConnection {
 public:
  TcpConnection() = default;
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  ~TcpConnection();

  /// Receives up to `size` bytes, waiting at most `timeout` for the first of them; returns how
  /// many arrived (0 when the peer closed its side). Running out of time is an error.
  Result<std::size_t> receive(void* data, std::size_t size, std::chrono::milliseconds timeout);

  /// Sends all of `data`.
  Error send(std::string_view data);

  /// Closes the socket now; later calls do nothing.
  void close();

 private:
  friend class TcpListener;
  explicit TcpConnection(std::intptr_t socket) : socket_(socket) {}
  std::intptr_t socket_ = -1;
};

/// A loopback address a listener can be opened on.
enum class Loopback {
  /// 127.0.0.1.
  kIpv4,
  /// ::1.
  kIpv6,
};

/// A TCP listener on a loopback address, closed when the object goes away.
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
  /// the address (no IPv6, or no ::1 configured) the error is of kind kAddressUnavailable.
  static Result<TcpListener> listenLoopback(int port, Loopback address = Loopback::kIpv4);

  /// The port the listener is bound to.
  int port() const { return port_; }

  /// Waits at most `timeout` for a connection; nothing when none arrived.
  Result<std::optional<TcpConnection>> accept(std::chrono::milliseconds timeout);

  /// Closes the listener now; later calls do nothing.
  void close();

 private:
  std::intptr_t socket_ = -1;
  int port_ = 0;
};

}  // namespace qm::platform
