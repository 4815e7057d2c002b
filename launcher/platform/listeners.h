// Listener owners: the TCP listeners on a port of this machine's loopback and wildcard
// addresses, and whether this user runs them. Implemented in posix/listeners.cpp and
// win32/listeners.cpp; the address texts in listeners.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/base/error.h"

namespace qm::platform {

/// The local address of a listener that a connection to localhost can reach.
enum class ListenerAddress {
  /// 127.0.0.1.
  kIpv4Loopback,
  /// ::1.
  kIpv6Loopback,
  /// 0.0.0.0.
  kIpv4Any,
  /// ::, which on most systems takes IPv4 connections too.
  kIpv6Any,
};

/// "127.0.0.1:3000", "[::1]:3000", "0.0.0.0:3000" or "[::]:3000".
std::string listenerAddressText(ListenerAddress address, int port);

/// One listener, as the system lists it.
struct PortListener {
  ListenerAddress address = ListenerAddress::kIpv4Loopback;
  /// Whether another user runs it. On Windows a process this user cannot open counts as
  /// another user's, and a listener whose owner the system does not tell (process id 0, as
  /// Wine lists every listener) as nobody's.
  bool otherUser = false;
  /// The owning process's id, where the system tells it (Windows); 0 otherwise.
  std::uint32_t pid = 0;
  /// The owning process's program file name (such as `node.exe`), where known.
  std::string program;
  /// The owning user's name (or, on POSIX, `uid N` when it has no name), where known.
  std::string user;

  bool operator==(const PortListener&) const = default;
};

/// Every TCP listener on `port` whose local address is 127.0.0.1, ::1 or a wildcard address,
/// with its owner: on Windows GetExtendedTcpTable's owner process ids and that process's token
/// user; on Linux the uid column of /proc/net/tcp and /proc/net/tcp6. Fails where the system
/// keeps no such list (a POSIX system without /proc/net/tcp) or it cannot be read.
Result<std::vector<PortListener>> listenersOn(int port);

}  // namespace qm::platform
