// The route of a request: the proxies to try for its URL, in order, where they came from, and
// how messages name them. routing.h decides it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/error.h"
#include "launcher/platform/round_trip.h"

namespace qm::net {

/// One way to send a request: through a proxy, or direct (nothing).
using ProxyChoice = std::optional<platform::ProxyServer>;

/// The setting the proxies of a route came from.
using platform::ProxySource;

/// How a request for one URL is sent.
struct Route {
  /// Tried in order, the next one when a proxy cannot be reached: direct alone by default.
  std::vector<ProxyChoice> ways{std::nullopt};
  /// Where the proxies came from; of a direct route that no setting gave, kVariable.
  ProxySource source = ProxySource::kVariable;
  /// For kNamedScript, the script's URL as the settings give it.
  std::string scriptUrl{};
  /// A proxy script the settings name that could not be used, and why: told when the request
  /// fails.
  Error unusedScript{};

  /// How messages name `proxy`, one of this route's: "host:port" for a variable's, else
  /// "host:port (from <source>)", a script's URL redacted.
  std::string named(const platform::ProxyServer& proxy) const;
};

/// How messages name a source: "the Windows proxy settings", "the proxy script <URL>" (the URL
/// redacted and without its fragment; of a script URL that is not a URL, its scheme and host
/// alone, or none), "the proxy script that automatic detection found"; empty for a variable.
std::string sourceNamed(ProxySource source, std::string_view scriptUrl);

}  // namespace qm::net
