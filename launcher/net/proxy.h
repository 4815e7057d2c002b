// Which proxy a request goes through, chosen from the environment's HTTP_PROXY, HTTPS_PROXY
// and NO_PROXY the way command-line HTTP tools read them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/base/url.h"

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

/// The proxy to send a request for `url` through, as "scheme://host:port", or nothing for a
/// direct connection: none for localhost and loopback addresses, none for hosts that
/// `noProxy` lists (comma-separated: "*" for every host; host names, which match the name and
/// its subdomains; ".domain" or "*.domain" for subdomains only; IP addresses; CIDR ranges; each
/// optionally with ":port"), else HTTPS_PROXY for https and HTTP_PROXY for http. A proxy given
/// without a scheme is taken as http.
std::optional<std::string> proxyForUrl(const Url& url, const ProxySettings& settings);

}  // namespace qm::net
