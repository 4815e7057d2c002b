// Port selection for the server.
#pragma once

#include <functional>
#include <string>

#include "launcher/base/error.h"
#include "launcher/platform/network.h"

namespace qm {

/// What the port search asks of the system about one port on one loopback address.
struct PortProbe {
  /// Opens a listener there and closes it again: empty when it could be opened.
  std::function<Error(int port, platform::Loopback address)> listen;
  /// Whether a program accepts connections there.
  std::function<bool(int port, platform::Loopback address)> answers;
};

/// The probe of the system's own sockets: TcpListener::listenLoopback and acceptsConnection.
PortProbe systemPortProbe();

/// The first of the ten ports from `first` that nothing listens on, as decimal digits: a
/// listener can be opened on 127.0.0.1 and, where the machine has an IPv6 loopback, on ::1
/// (both are closed again at once), and no connection to either address is accepted there (on
/// Windows a listener on the wildcard address does not keep a bind to 127.0.0.1 from passing).
/// Fails with "no free port from <first> to <first + 9>" when none of the ten is free. When a
/// listener could not be opened for the port being in use, platform::boundSocketsSentence()
/// follows (a program may hold a port without listening, and how to see such sockets); when a
/// bind was refused as forbidden, a sentence that the system reserves the ports and how to see
/// its reservations on Windows.
Result<std::string> findFreePort(int first, const PortProbe& probe = systemPortProbe());

/// The sentence added to the error when the system refused a port to the launcher.
inline constexpr const char* kReservedPortsSentence =
    " The system reserves some of these ports and refuses them to this program (on Windows, "
    "netsh interface ipv4 show excludedportrange protocol=tcp lists the reserved ranges).";

}  // namespace qm
