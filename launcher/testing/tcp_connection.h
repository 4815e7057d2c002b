// A connected TCP socket for the tests' loopback servers, and the accepting of one on a
// platform::TcpListener; implemented in posix/ and win32/.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "launcher/base/error.h"
#include "launcher/platform/network.h"

namespace qm::testing {

/// A connected TCP socket, closed when the object goes away.
class TcpConnection {
 public:
  TcpConnection() = default;
  /// Takes over `socket` (a file descriptor, or a SOCKET on Windows).
  explicit TcpConnection(std::intptr_t socket) : socket_(socket) {}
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
  /// -1 when closed: INVALID_SOCKET is ~0 on Windows.
  std::intptr_t socket_ = -1;
};

/// Waits at most `timeout` for a connection on `listener`; nothing when none arrived.
Result<std::optional<TcpConnection>> accept(platform::TcpListener& listener,
                                            std::chrono::milliseconds timeout);

}  // namespace qm::testing
