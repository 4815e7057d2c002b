// The parts of the Win32 listener owners that tests can reach: the rows of GetExtendedTcpTable's
// tables, and the owner rules over the process calls, which tests stand in for.
#pragma once

// winsock2.h before windows.h, and iphlpapi.h after both.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <iphlpapi.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/platform/listeners.h"

namespace qm::platform {

/// A listening row of a table: its local address and owning process.
struct TableListener {
  ListenerAddress address = ListenerAddress::kIpv4Loopback;
  DWORD pid = 0;

  bool operator==(const TableListener&) const = default;
};

/// The rows of `table` in state LISTEN on `port` whose local address is 127.0.0.1 or 0.0.0.0
/// (the table keeps addresses and ports in network byte order).
std::vector<TableListener> listenersInTable(const MIB_TCPTABLE_OWNER_PID& table, int port);

/// The same for an IPv6 table: ::1 and ::.
std::vector<TableListener> listenersInTable(const MIB_TCP6TABLE_OWNER_PID& table, int port);

/// Whose a process is, as far as this user can tell.
enum class ProcessUser {
  kThisUser,
  kOtherUser,
  /// The process or its token could not be opened: a process of another user (or of the
  /// system) that this user may not look into.
  kCannotOpen,
};

/// What is asked of the system about a listener's process.
struct ProcessCalls {
  /// Whose the process is: its token's user compared with this process's.
  std::function<ProcessUser(DWORD pid)> userOf;
  /// Its token user's name (`DOMAIN\name`), or nothing when it cannot be told.
  std::function<std::string(DWORD pid)> userNameOf;
  /// Its program's file name, or nothing when it cannot be told.
  std::function<std::string(DWORD pid)> programOf;
};

/// The listeners of `rows` with their owners: a process this user cannot open counts as
/// another user's; a row of process id 0 names no owner and is nobody's.
std::vector<PortListener> ownedListeners(const std::vector<TableListener>& rows,
                                         const ProcessCalls& calls);

}  // namespace qm::platform
