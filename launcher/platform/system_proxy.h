// The user's own proxy settings, where the system keeps them for every program (Windows), and
// the system's evaluation of a proxy script.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "launcher/base/error.h"

namespace qm::platform {

/// The proxy settings of the current user, as the system's settings dialog keeps them.
struct SystemProxySettings {
  /// Look for a proxy script on the network (WPAD).
  bool autoDetect = false;
  /// The URL of the proxy script to use; empty for none.
  std::string scriptUrl{};
  /// The fixed proxy: "host:port", or per scheme "http=host:port;https=host:port"; empty for
  /// none.
  std::string proxy{};
  /// The hosts the fixed proxy is not used for, separated by ";".
  std::string bypass{};
};

/// The current user's proxy settings; nothing where the system has none for every program
/// (POSIX) or they cannot be read.
std::optional<SystemProxySettings> readSystemProxySettings();

/// What the proxy script at `scriptUrl` answers for `url`, or, for an empty `scriptUrl`, the
/// script that automatic detection finds: "DIRECT", or the proxies to try in order, separated
/// by ";" (each "host:port", "PROXY host:port" or "DIRECT"). The error says why no answer could
/// be had. The lookup is given up `within` that time where the system can end it (Windows 8 and
/// later); elsewhere it may take as long as the network makes it, and the caller bounds the
/// wait. The logged-on user's own sign-in goes to a script server that asks for it only when the
/// settings name the script, or the machine belongs to a domain.
Result<std::string> askProxyScript(const std::string& url, const std::string& scriptUrl,
                                   std::chrono::milliseconds within);

}  // namespace qm::platform
