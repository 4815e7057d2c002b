// How messages name a route's proxies and where they came from.
#include "launcher/net/route.h"

#include "launcher/base/url.h"
#include "launcher/net/proxy.h"

namespace qm::net {

namespace {

// A script's URL for messages: redacted, and without its fragment, which is never fetched and
// may hold what reads like a query. Of text that is not a URL, such as one with a password
// where its port would be, the scheme and host alone, or nothing.
std::string shownScriptUrl(std::string_view url) {
  if (!parseUrl(url)) return refusedProxyName(url).value_or("");
  return redactUrl(url.substr(0, url.find('#')));
}

}  // namespace

std::string sourceNamed(ProxySource source, std::string_view scriptUrl) {
  switch (source) {
    case ProxySource::kVariable:
      break;
    case ProxySource::kFixedSetting:
      return "the Windows proxy settings";
    case ProxySource::kNamedScript:
      if (std::string shown = shownScriptUrl(scriptUrl); !shown.empty()) {
        return "the proxy script " + shown;
      }
      return "the proxy script";
    case ProxySource::kDetectedScript:
      return "the proxy script that automatic detection found";
  }
  return "";
}

std::string Route::named(const platform::ProxyServer& proxy) const {
  if (source == ProxySource::kVariable) return proxy.hostPort();
  return proxy.hostPort() + " (from " + sourceNamed(source, scriptUrl) + ")";
}

}  // namespace qm::net
