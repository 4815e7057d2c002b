// Proxy URLs, NO_PROXY and the route: loopback and NO_PROXY=* never go through a proxy, encoded
// credentials decode to themselves, and no text made from a proxy setting shows its secrets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/text.h"
#include "launcher/base/url.h"
#include "launcher/net/proxy.h"
#include "launcher/net/routing.h"
#include "launcher/net/system_proxy.h"

namespace {

// localhost, ::1, or a dotted-quad IPv4 address in 127.0.0.0/8.
bool isLoopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t pos = 0;
  while (pos <= host.size()) {
    std::size_t end = host.find('.', pos);
    if (end == std::string::npos) end = host.size();
    std::string part = host.substr(pos, end - pos);
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255) {
      return false;
    }
    ++parts;
    pos = end + 1;
  }
  return parts == 4;
}

std::string percentEncoded(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += '%';
    out += qm::hexDigits(static_cast<unsigned char>(c), 2);
  }
  return out;
}

bool sameCredentials(const std::optional<qm::platform::ProxyCredentials>& a,
                     const std::optional<qm::platform::ProxyCredentials>& b) {
  if (!a || !b) return !a && !b;
  return a->user == b->user && a->password == b->password;
}

// Every reason parseProxyUrl gives: none quotes the setting.
bool isKnownReason(const std::string& reason) {
  static const std::vector<std::string> reasons = {
      "its scheme is not http: only http proxies are supported",
      "a proxy URL holds only the proxy's host and port",
      "its IPv6 address has no closing \"]\"",
      "its IPv6 address is followed by more than a port",
      "it names no host",
      "its host name is not valid",
      "its port is not a number from 1 to 65535",
  };
  for (const std::string& r : reasons) {
    if (reason == r) return true;
  }
  for (const char* what : {"user name", "password"}) {
    const std::string its = std::string("its ") + what;
    if (reason == its +
                      " has a \"%\" that is not followed by two hexadecimal digits (write "
                      "\"%\" itself as \"%25\")" ||
        reason == its + " holds a NUL character" ||
        reason == its + " is not UTF-8 text once decoded") {
      return true;
    }
  }
  return false;
}

// The name of a refused setting is an optional proxy scheme and a host that stands whole in
// the part of the text after its last "@": nothing before that "@", no port, path or query.
void checkRefusedName(std::string_view text, const std::string& name) {
  std::string host = name;
  for (const char* scheme :
       {"http://", "https://", "socks://", "socks4://", "socks4a://", "socks5://", "socks5h://"}) {
    if (host.starts_with(scheme)) host.erase(0, std::string_view(scheme).size());
  }
  if (host.empty() || host.find_first_of("@/?#% \t") != std::string::npos) std::abort();
  const bool bracketed = host.starts_with('[');
  if (!bracketed && host.find(':') != std::string::npos) std::abort();
  const std::string trimmed(qm::trimSpace(text));
  const std::size_t at = trimmed.rfind('@');
  const std::string after =
      qm::asciiLower(at == std::string::npos ? trimmed : trimmed.substr(at + 1));
  // Somewhere it stands whole: at the end, or before a port, a path, a query or a fragment.
  for (std::size_t pos = after.find(host); pos != std::string::npos;
       pos = after.find(host, pos + 1)) {
    const std::size_t end = pos + host.size();
    if (end == after.size() ||
        std::string_view(":/?#").find(after[end]) != std::string_view::npos) {
      return;
    }
  }
  std::abort();
}

// The text as a proxy URL: a refused one is named by refusedProxyName alone, and its reason is
// one of parseProxyUrl's own words.
void checkRefused(std::string_view text) {
  qm::Result<qm::platform::ProxyServer> proxy =
      qm::net::parseProxyUrl(text, qm::platform::ProxySource::kVariable);
  if (proxy) return;
  const qm::Error e = qm::net::invalidProxySetting(text, " from the environment", proxy.error());
  const std::optional<std::string> name = qm::net::refusedProxyName(text);
  const std::string quoted = name ? " \"" + *name + "\"" : "";
  if (e.message() !=
      "the proxy" + quoted + " from the environment is not valid: " + proxy.error().message()) {
    std::abort();
  }
  if (!isKnownReason(proxy.error().message())) std::abort();
  if (name) checkRefusedName(text, *name);
}

// Any user name and password, percent-encoded, decode to themselves; a refused one is named by
// its scheme and host alone.
void checkDecoding(std::string_view user, std::string_view password) {
  const std::string text =
      "http://" + percentEncoded(user) + ":" + percentEncoded(password) + "@proxy.test:3128";
  qm::Result<qm::platform::ProxyServer> proxy =
      qm::net::parseProxyUrl(text, qm::platform::ProxySource::kVariable);
  if (!proxy) {
    if (qm::net::refusedProxyName(text) != "http://proxy.test") std::abort();
    return;
  }
  if (!sameCredentials(proxy->credentials,
                       qm::platform::ProxyCredentials{std::string(user), std::string(password)})) {
    std::abort();
  }
}

constexpr std::string_view kSecret = "s3cr3tPW";

void mustHideTheSecret(const std::string& shown) {
  if (shown.find(kSecret) != std::string::npos) std::abort();
}

// `setting` in every place a proxy setting is read, each message made from it checked.
void checkEveryPlace(const std::string& setting) {
  const qm::net::ProxyVariables variables =
      qm::net::proxyVariablesFrom([&](std::string_view name) -> std::optional<std::string> {
        if (name == "HTTP_PROXY") return setting;
        return std::nullopt;
      });
  std::optional<qm::Url> url = qm::parseUrl("http://files.example/a");
  qm::Result<qm::net::Route> route = qm::net::routeFor(*url, variables, nullptr);
  if (!route) mustHideTheSecret(route.error().message());
  for (const qm::net::ProxyChoice& way :
       route ? route->ways : std::vector<qm::net::ProxyChoice>{}) {
    if (way) mustHideTheSecret(route->named(*way));
  }
  // The Windows fixed setting, for every scheme and for http alone, and a script's answer.
  qm::net::SystemProxyFinder finder({.readSettings = [&]() {
    return std::optional(qm::platform::SystemProxySettings{.proxy = "http=" + setting});
  }});
  qm::Result<qm::net::Route> fixed = finder.routeFor(*url);
  if (!fixed) mustHideTheSecret(fixed.error().message());
  for (const std::string& list : {setting, "PROXY " + setting + "; DIRECT"}) {
    qm::Result<std::vector<qm::net::ProxyChoice>> proxies =
        qm::net::parseProxyList(list, "http", qm::net::ProxySource::kFixedSetting);
    if (!proxies) mustHideTheSecret(proxies.error().message());
  }
}

// Settings that hold a secret where it was seen to show, around `host` from the input.
void checkSecretsStayHidden(std::string_view host) {
  if (host.find(kSecret.substr(0, 3)) != std::string_view::npos) return;
  const std::string h(host), s(kSecret);
  for (const std::string& setting :
       {"http://alice:" + s + "@" + h, "alice:" + s + "@" + h, "http://alice:" + s, "alice:" + s,
        "http://alice:" + s + "#" + h, "http://" + h + "/?token=" + s,
        "http://" + h + "?a=1&token=" + s, s + "@" + h, "http://" + s + "@" + h,
        "alice:" + s + "@http://" + h, "http://alice:" + s + "%zz@" + h}) {
    checkEveryPlace(setting);
  }
  // A script the settings name, its credentials and query values in its URL.
  for (const std::string& scriptUrl :
       {"http://alice:" + s + "@" + h + "/wpad.dat?token=" + s,
        "http://alice:" + s + "#" + h + "/wpad.dat", "http://" + h + "/wpad.dat#?token=" + s}) {
    const qm::net::Route script{.source = qm::net::ProxySource::kNamedScript,
                                .scriptUrl = scriptUrl};
    mustHideTheSecret(script.named(qm::platform::ProxyServer{"proxy.test", "3128", std::nullopt}));
  }
}

}  // namespace

// Input: a URL and a NO_PROXY list, split at the first newline. The URL is also taken as a
// proxy URL and as the host of settings that hold a secret, and the two as a user name and
// password to encode.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nl = input.find('\n');
  std::string_view urlText = input.substr(0, nl);
  std::string noProxy(nl == std::string_view::npos ? "" : input.substr(nl + 1));
  qm::redactUrl(urlText);
  checkRefused(urlText);
  checkDecoding(urlText, noProxy);
  checkSecretsStayHidden(urlText);
  std::optional<qm::Url> url = qm::parseUrl(urlText);
  if (!url) return 0;
  qm::net::ProxyVariables variables{
      .http = {.proxy = qm::platform::ProxyServer{"proxy.test", "3128", std::nullopt}},
      .https = {.proxy = qm::platform::ProxyServer{"proxy.test", "3129", std::nullopt}},
      .noProxy = noProxy};
  qm::Result<qm::net::Route> route = qm::net::routeFor(*url, variables, nullptr);
  if (!route) std::abort();
  const bool proxied = route->ways.size() != 1 || route->ways.front().has_value();
  // Loopback is never sent through a proxy, whatever NO_PROXY says.
  if (proxied && isLoopback(url->host)) std::abort();
  if (proxied && noProxy == "*") std::abort();
  return 0;
}
