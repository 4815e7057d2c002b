// Which proxy a request goes through, chosen from the environment's HTTP_PROXY, HTTPS_PROXY
// and NO_PROXY the way command-line HTTP tools read them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/base/error.h"
#include "launcher/base/url.h"
#include "launcher/platform/round_trip.h"

namespace qm::net {

/// The proxy settings of the environment.
struct ProxySettings {
  std::string httpProxy;
  std::string httpsProxy;
  std::string noProxy;
};

/// Reads HTTP_PROXY, HTTPS_PROXY and NO_PROXY through `lookup`, each from its upper case name
/// when that is set and not empty, else from its lower case name.
ProxySettings proxySettingsFrom(
    const std::function<std::optional<std::string>(std::string_view)>& lookup);

/// True for a request that never goes through a proxy: localhost and loopback addresses, and
/// the hosts that `noProxy` lists (as proxyForUrl reads it).
bool goesDirect(const Url& url, std::string_view noProxy);

/// The proxy to send a request for `url` through, as "scheme://host:port", or nothing for a
/// direct connection: none for localhost and loopback addresses, none for hosts that
/// `noProxy` lists (comma-separated: "*" for every host; host names, which match the name and
/// its subdomains; ".domain" or "*.domain" for subdomains only; IP addresses; CIDR ranges; each
/// optionally with ":port"), else HTTPS_PROXY for https and HTTP_PROXY for http. A proxy given
/// without a scheme is taken as http.
std::optional<std::string> proxyForUrl(const Url& url, const ProxySettings& settings);

/// The proxy that `text` names, "[http://][user[:password]@]host[:port][/]": an http proxy,
/// on port 80 where the text names none, with the credentials it holds percent-decoded (either
/// may hold any UTF-8 text once decoded; "%40" is "@", "%3A" is ":", "%25" is "%"). The error
/// says why the text is refused without quoting it, so that it never shows the password.
Result<platform::ProxyServer> parseProxyUrl(std::string_view text);

/// `text`, a proxy URL, with its password replaced by "xxxxx" (or its whole user part, when it
/// has no password), for messages. The user part is all that comes before the last "@", as
/// parseProxyUrl reads it, so a password with a literal "/", "?" or "#" stays hidden too. Of a
/// text that parseProxyUrl refuses, everything before the last "@" is "xxxxx", scheme included.
std::string redactProxyUrl(std::string_view text);

/// The error for a proxy setting `text` that parseProxyUrl refused with `why`: `the proxy
/// "<text redacted>"<where> is not valid: <why>`, `where` such as " from the environment".
Error invalidProxySetting(std::string_view text, std::string_view where, const Error& why);

}  // namespace qm::net
