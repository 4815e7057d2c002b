#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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

}  // namespace

// Input: a URL and a NO_PROXY list, split at the first newline.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nl = input.find('\n');
  std::string_view urlText = input.substr(0, nl);
  std::string noProxy(nl == std::string_view::npos ? "" : input.substr(nl + 1));
  qm::redactUrl(urlText);
  std::optional<qm::Url> url = qm::parseUrl(urlText);
  if (!url) return 0;
  qm::net::ProxySettings settings{"http://proxy.test:3128", "http://proxy.test:3129", noProxy};
  std::optional<std::string> proxy = qm::net::proxyForUrl(*url, settings);
  // Loopback is never sent through a proxy, whatever NO_PROXY says.
  if (proxy && isLoopback(url->host)) std::abort();
  if (proxy && noProxy == "*") std::abort();
  return 0;
}
