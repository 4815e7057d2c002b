// Whose listeners share the server's port: the check made once the server answers, before the
// browser is sent there, and the hold on the loopback address the server did not take.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/error.h"
#include "launcher/platform/listeners.h"
#include "launcher/platform/network.h"

namespace qm {

/// What the check asks of the system: platform::listenersOn and TcpListener::holdLoopback,
/// unless a test gives others.
struct PortOwnerCalls {
  std::function<Result<std::vector<platform::PortListener>>(int port)> listeners =
      platform::listenersOn;
  std::function<Result<platform::TcpListener>(int port, platform::Loopback address)> hold =
      platform::TcpListener::holdLoopback;
};

/// What the check found.
struct PortOwners {
  /// The loopback addresses held, bound without listening, for as long as these live.
  std::vector<platform::TcpListener> held;
  /// The warning that takes the place of the banner: another user's program listens where a
  /// browser may go for the application URL. Nothing when every listener is this user's, or
  /// when the system keeps no list of listeners.
  std::optional<std::string> warning;
};

/// The check of the running server's port, before its browser opens. With `hold`, first holds
/// each of 127.0.0.1 and ::1 on `port` that no listener covers (a listener there or on a
/// wildcard address that takes its connections) while one of this user's covers the other,
/// and that no other socket holds, so that a
/// connection there is refused and a browser goes on to the server's own address; then lists
/// the listeners again and warns of those that are another user's. Where the listeners cannot
/// be listed nothing is held and nothing said.
PortOwners checkPortOwners(int port, bool hold, const PortOwnerCalls& calls = {});

/// The warning for `theirs`, listeners of another user on `port`, where `own` are the
/// listeners of this user there: two lines naming each address and what is known of its
/// process, and the URL of the server's own address, which reaches it.
std::string otherUsersListenerWarning(int port, const std::vector<platform::PortListener>& theirs,
                                      const std::vector<platform::PortListener>& own);

}  // namespace qm
