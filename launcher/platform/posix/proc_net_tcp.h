// The TCP socket tables Linux shows in /proc/net/tcp and /proc/net/tcp6, read for their
// listeners: a private helper of posix/listeners.cpp, apart so that tests can give it tables.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "launcher/platform/listeners.h"

namespace qm::platform {

/// A listening row of a table: its local address and the uid that owns the socket.
struct ProcNetListener {
  ListenerAddress address = ListenerAddress::kIpv4Loopback;
  std::uint32_t uid = 0;

  bool operator==(const ProcNetListener&) const = default;
};

/// The rows of `table` (the text of /proc/net/tcp, or of /proc/net/tcp6 when `ipv6`) in state
/// LISTEN (0A) on `port` whose local address is a loopback or a wildcard address. The kernel
/// prints an address as 32-bit words in the machine's own byte order and the port as a number;
/// a row that does not read so is passed by.
std::vector<ProcNetListener> procNetListeners(std::string_view table, bool ipv6, int port);

}  // namespace qm::platform
