// The system's proxy lists: the fixed setting and a proxy script's answer. A list reads as its
// entries read one by one; every proxy it gives names itself as it parses; a refused entry's
// message holds nothing of what stands before an "@".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/net/proxy.h"
#include "launcher/net/system_proxy.h"

namespace {

using Proxies = qm::Result<std::vector<qm::net::ProxyChoice>>;

bool sameChoices(const std::vector<qm::net::ProxyChoice>& a,
                 const std::vector<qm::net::ProxyChoice>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].has_value() != b[i].has_value()) return false;
    if (a[i] && a[i]->hostPort() != b[i]->hostPort()) return false;
  }
  return true;
}

void checkProxies(const std::vector<qm::net::ProxyChoice>& proxies) {
  for (const qm::net::ProxyChoice& p : proxies) {
    if (!p) continue;
    // What names a proxy parses back to the same proxy, without credentials.
    qm::Result<qm::platform::ProxyServer> again = qm::net::parseProxyUrl(p->hostPort(), p->source);
    if (!again || again->hostPort() != p->hostPort() || again->credentials) std::abort();
  }
}

}  // namespace

// Input: a byte that picks the request's scheme, then the list.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view scheme = (data[0] & 1) ? "https" : "http";
  const std::string_view list(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Proxies whole = qm::net::parseProxyList(list, scheme, qm::net::ProxySource::kFixedSetting);
  if (whole) {
    checkProxies(*whole);
  } else {
    const std::string& message = whole.error().message();
    if (!message.starts_with("the proxy ") || message.find('@') != std::string::npos) {
      std::abort();
    }
  }
  // Entry by entry: the same proxies in the same order, or the first entry's refusal.
  std::vector<qm::net::ProxyChoice> joined;
  std::size_t pos = 0;
  while (pos <= list.size()) {
    std::size_t end = list.find(';', pos);
    if (end == std::string_view::npos) end = list.size();
    const Proxies one = qm::net::parseProxyList(list.substr(pos, end - pos), scheme,
                                                qm::net::ProxySource::kFixedSetting);
    pos = end + 1;
    if (!one) {
      if (whole || whole.error().message() != one.error().message()) std::abort();
      return 0;
    }
    if (one->size() > 1) std::abort();
    joined.insert(joined.end(), one->begin(), one->end());
  }
  if (!whole || !sameChoices(*whole, joined)) std::abort();
  return 0;
}
