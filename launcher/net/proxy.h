// Proxy settings as the launcher reads them: a proxy URL parsed once where it is read, the
// environment's HTTP_PROXY, HTTPS_PROXY and NO_PROXY the way command-line HTTP tools read them,
// and how a refused setting is named without its secrets.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/base/error.h"
#include "launcher/base/url.h"
#include "launcher/platform/round_trip.h"

namespace qm::net {

/// One proxy variable as read: the proxy it names, or why it names none; neither when it is
/// not set.
struct ProxyVariable {
  std::optional<platform::ProxyServer> proxy{};
  /// `the proxy "<name>" from the environment is not valid: <why>`.
  Error invalid{};

  /// True when the variable is set.
  bool set() const { return proxy.has_value() || static_cast<bool>(invalid); }
};

/// The proxy variables of the environment, each proxy parsed once.
struct ProxyVariables {
  ProxyVariable http{};
  ProxyVariable https{};
  std::string noProxy{};

  /// The variable for a request of `scheme`: HTTPS_PROXY for https, HTTP_PROXY otherwise.
  const ProxyVariable& forScheme(std::string_view scheme) const {
    return scheme == "https" ? https : http;
  }
};

/// Reads HTTP_PROXY, HTTPS_PROXY and NO_PROXY through `lookup`, each from its upper case name
/// when that is set and not empty, else from its lower case name, and parses the two proxies
/// (parseProxyUrl; a proxy given without a scheme is taken as http).
ProxyVariables proxyVariablesFrom(
    const std::function<std::optional<std::string>(std::string_view)>& lookup);

/// True for a request that never goes through a proxy: localhost and loopback addresses, and
/// the hosts that `noProxy` lists (comma-separated: "*" for every host; host names, which
/// match the name and its subdomains; ".domain" or "*.domain" for subdomains only; IP
/// addresses; CIDR ranges; each optionally with ":port").
bool goesDirect(const Url& url, std::string_view noProxy);

/// The proxy that `text` names, "[http://][user[:password]@]host[:port][/]": an http proxy,
/// on port 80 where the text names none, with the credentials it holds percent-decoded (either
/// may hold any UTF-8 text once decoded; "%40" is "@", "%3A" is ":", "%25" is "%"). The error
/// says why the text is refused without quoting it, so that it never shows the password. The
/// proxy's source is `source`, the setting the text was read from.
Result<platform::ProxyServer> parseProxyUrl(std::string_view text, platform::ProxySource source);

/// How a refused proxy setting is named: its scheme (where it is a proxy scheme) and host,
/// "http://proxy.corp", read from what follows the last "@" of the text, as parseProxyUrl reads
/// it; nothing when no host can be read from it. Credentials, port, path and query never show:
/// in "http://alice:s3cret" the password stands where the port would.
std::optional<std::string> refusedProxyName(std::string_view text);

/// The error for a proxy setting `text` that parseProxyUrl refused with `why`: `the proxy
/// "<refusedProxyName>"<where> is not valid: <why>` (without the quoted name where there is
/// none), `where` such as " from the environment".
Error invalidProxySetting(std::string_view text, std::string_view where, const Error& why);

}  // namespace qm::net
