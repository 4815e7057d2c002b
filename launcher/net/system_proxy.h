// The proxy from the user's system proxy settings, for a request that no proxy variable
// covers: the order in which the settings apply, the proxy lists of the fixed setting and of
// proxy scripts, and the exceptions list.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/error.h"
#include "launcher/base/url.h"
#include "launcher/net/route.h"
#include "launcher/platform/round_trip.h"
#include "launcher/platform/system_proxy.h"

namespace qm::net {

/// The proxies of `list` for a request of `scheme`, in order: entries separated by ";", each
/// "host:port" (for every scheme), "scheme=host:port" (for that scheme only), or a proxy
/// script's "PROXY host:port" or "DIRECT"; other kinds of proxy (SOCKS) are left out. An
/// empty answer means direct. The error names the entry that is not a proxy and says why. Each
/// proxy's source is `source`, the setting the list was read from.
Result<std::vector<ProxyChoice>> parseProxyList(std::string_view list, std::string_view scheme,
                                                ProxySource source);

/// Whether the settings' exceptions list `bypass` sends `url` direct: entries separated by
/// ";", "," or spaces, matched without regard to case against the host; "*" stands for any
/// text ("*.corp.example", "10.*"), "<local>" for every host name without a dot, and an entry
/// may begin with the scheme it is for ("https://host").
bool bypassListMatches(const Url& url, std::string_view bypass);

/// The URL a proxy script is asked about for `url`: without its user information, and for
/// https without its path and query, which the tunnel hides from the proxy too (a script is
/// code from the network).
std::string urlForScript(const Url& url);

/// What a finder asks of the system, and how long it may wait for scripts in all.
struct SystemProxyServices {
  std::function<std::optional<platform::SystemProxySettings>()> readSettings =
      platform::readSystemProxySettings;
  /// Run on a thread of its own, so that a script that never answers cannot hold a start; told
  /// what is left of the budget, to end its own wait there where the system lets it.
  std::function<Result<std::string>(const std::string& url, const std::string& scriptUrl,
                                    std::chrono::milliseconds within)>
      askScript = platform::askProxyScript;
  /// For automatic detection and the proxy script together, per finder.
  std::chrono::milliseconds budget{std::chrono::seconds(5)};
};

/// The system's proxy settings for the requests of one start, read the first time a request
/// needs them and kept. They apply in the order the system applies them: automatic detection
/// (asked once: after a failure not again), the proxy script (asked for each URL; after a
/// failure not again), the fixed proxy with its exceptions list, else direct. The fixed proxy
/// is parsed once, as the settings are read. Safe to call from several threads; they take
/// turns.
class SystemProxyFinder {
 public:
  explicit SystemProxyFinder(SystemProxyServices services = {});
  ~SystemProxyFinder();
  SystemProxyFinder(const SystemProxyFinder&) = delete;
  SystemProxyFinder& operator=(const SystemProxyFinder&) = delete;

  /// The route for `url`; the error of a fixed proxy that is not valid, which the request
  /// fails with ("the Windows proxy settings name a proxy that cannot be used: ...").
  Result<Route> routeFor(const Url& url);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The finder of this process, over the platform's settings.
SystemProxyFinder& systemProxyFinder();

}  // namespace qm::net
