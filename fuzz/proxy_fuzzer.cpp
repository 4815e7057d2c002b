#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "launcher/base/text.h"
#include "launcher/base/url.h"
#include "launcher/net/proxy.h"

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

// The first line as a proxy URL: its redacted form names the same proxy and user, with
// "xxxxx" for the password, so the parser and the redaction agree on where the password is.
// Of a refused setting, which is the one that gets printed, nothing before its last "@" shows.
void checkRedaction(std::string_view text) {
  qm::Result<qm::platform::ProxyServer> proxy = qm::net::parseProxyUrl(text);
  const std::string redacted = qm::net::redactProxyUrl(text);
  text = qm::trimSpace(text);
  if (!proxy) {
    const std::size_t at = text.rfind('@');
    if (at == std::string_view::npos ? redacted != text
                                     : redacted != "xxxxx" + std::string(text.substr(at))) {
      std::abort();
    }
    return;
  }
  qm::Result<qm::platform::ProxyServer> shown = qm::net::parseProxyUrl(redacted);
  if (!shown || shown->host != proxy->host || shown->port != proxy->port) std::abort();
  if (!proxy->credentials) {
    if (shown->credentials) std::abort();
    return;
  }
  const std::size_t start = text.find("://") == std::string_view::npos ? 0 : text.find("://") + 3;
  const bool hasPassword =
      text.substr(start, text.rfind('@') - start).find(':') != std::string_view::npos;
  const qm::platform::ProxyCredentials expected =
      hasPassword ? qm::platform::ProxyCredentials{proxy->credentials->user, "xxxxx"}
                  : qm::platform::ProxyCredentials{"xxxxx", ""};
  if (!sameCredentials(shown->credentials, expected)) std::abort();
}

// Any user name and password, percent-encoded, decode to themselves, and the redacted URL
// holds the user name alone (nothing of either where they are refused: a NUL, or not UTF-8).
void checkDecoding(std::string_view user, std::string_view password) {
  const std::string text =
      "http://" + percentEncoded(user) + ":" + percentEncoded(password) + "@proxy.test:3128";
  qm::Result<qm::platform::ProxyServer> proxy = qm::net::parseProxyUrl(text);
  if (qm::net::redactProxyUrl(text) !=
      (proxy ? "http://" + percentEncoded(user) + ":xxxxx@proxy.test:3128"
             : std::string("xxxxx@proxy.test:3128"))) {
    std::abort();
  }
  if (!proxy) return;
  if (!sameCredentials(proxy->credentials,
                       qm::platform::ProxyCredentials{std::string(user), std::string(password)})) {
    std::abort();
  }
}

}  // namespace

// Input: a URL and a NO_PROXY list, split at the first newline. The URL is also taken as a
// proxy URL, and the two as a user name and password to encode.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nl = input.find('\n');
  std::string_view urlText = input.substr(0, nl);
  std::string noProxy(nl == std::string_view::npos ? "" : input.substr(nl + 1));
  qm::redactUrl(urlText);
  checkRedaction(urlText);
  checkDecoding(urlText, noProxy);
  std::optional<qm::Url> url = qm::parseUrl(urlText);
  if (!url) return 0;
  qm::net::ProxySettings settings{"http://proxy.test:3128", "http://proxy.test:3129", noProxy};
  std::optional<std::string> proxy = qm::net::proxyForUrl(*url, settings);
  // Loopback is never sent through a proxy, whatever NO_PROXY says.
  if (proxy && isLoopback(url->host)) std::abort();
  if (proxy && noProxy == "*") std::abort();
  return 0;
}
