// Proxy choice from HTTP_PROXY, HTTPS_PROXY and NO_PROXY.
#include "launcher/net/proxy.h"

#include <array>
#include <cstdint>

#include "launcher/base/text.h"

namespace qm::net {

namespace {

std::string firstSet(const std::function<std::optional<std::string>(std::string_view)>& lookup,
                     std::string_view upper, std::string_view lower) {
  std::optional<std::string> v = lookup(upper);
  if (v && !v->empty()) return *v;
  return lookup(lower).value_or("");
}

// An IPv4 or IPv6 address as 16 bytes (IPv4 mapped into IPv6), or nothing.
std::optional<std::array<std::uint8_t, 16>> parseIp(std::string_view text) {
  std::array<std::uint8_t, 16> out{};
  if (text.find(':') == std::string_view::npos) {
    out[10] = out[11] = 0xFF;
    int part = 0;
    std::size_t pos = 0;
    for (; part < 4; ++part) {
      std::size_t end = text.find('.', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view digits = text.substr(pos, end - pos);
      if (digits.empty() || digits.size() > 3) return std::nullopt;
      int value = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
      }
      if (value > 255) return std::nullopt;
      out[12 + part] = static_cast<std::uint8_t>(value);
      if (end == text.size()) break;
      pos = end + 1;
    }
    if (part != 3) return std::nullopt;
    return out;
  }
  // IPv6: groups of hex digits with at most one "::".
  std::array<std::uint16_t, 8> groups{};
  int before = 0, after = 0;
  std::array<std::uint16_t, 8> tail{};
  bool gap = false;
  std::size_t pos = 0;
  if (text.starts_with("::")) {
    gap = true;
    pos = 2;
  }
  while (pos < text.size()) {
    std::size_t end = text.find(':', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view hex = text.substr(pos, end - pos);
    if (hex.empty() || hex.size() > 4) return std::nullopt;
    std::uint16_t value = 0;
    for (char c : hex) {
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return std::nullopt;
      value = static_cast<std::uint16_t>(value * 16 + d);
    }
    if (gap) {
      if (after >= 8) return std::nullopt;
      tail[after++] = value;
    } else {
      if (before >= 8) return std::nullopt;
      groups[before++] = value;
    }
    if (end == text.size()) break;
    pos = end + 1;
    if (pos < text.size() && text[pos] == ':') {
      if (gap) return std::nullopt;
      gap = true;
      ++pos;
    }
  }
  if (before + after > 8 || (!gap && before != 8)) return std::nullopt;
  for (int i = 0; i < after; ++i) groups[8 - after + i] = tail[i];
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
  }
  return out;
}

bool isIpv4(const std::array<std::uint8_t, 16>& ip) {
  for (int i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xFF && ip[11] == 0xFF;
}

bool isLoopback(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  std::optional<std::array<std::uint8_t, 16>> ip = parseIp(host);
  if (!ip) return false;
  if (isIpv4(*ip)) return (*ip)[12] == 127;
  for (int i = 0; i < 15; ++i) {
    if ((*ip)[i] != 0) return false;
  }
  return (*ip)[15] == 1;
}

bool inCidr(const std::array<std::uint8_t, 16>& ip, std::string_view cidr) {
  std::size_t slash = cidr.find('/');
  std::optional<std::array<std::uint8_t, 16>> net = parseIp(cidr.substr(0, slash));
  std::string_view bitsText = cidr.substr(slash + 1);
  if (!net || bitsText.empty() || bitsText.size() > 3) return false;
  int bits = 0;
  for (char c : bitsText) {
    if (c < '0' || c > '9') return false;
    bits = bits * 10 + (c - '0');
  }
  if (isIpv4(*net) != isIpv4(ip)) return false;
  if (isIpv4(*net)) bits += 96;
  if (bits > 128) return false;
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    const auto mask = static_cast<std::uint8_t>(bits >= 8 ? 0xFF : 0xFF << (8 - bits));
    if ((ip[i] & mask) != ((*net)[i] & mask)) return false;
  }
  return true;
}

// Splits "host:port" or "[v6]:port"; a bare IPv6 address has no port.
void splitHostPort(std::string_view entry, std::string_view& host, std::string_view& port) {
  host = entry;
  port = {};
  if (entry.starts_with('[')) {
    std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return;
    host = entry.substr(1, close - 1);
    if (close + 1 < entry.size() && entry[close + 1] == ':') port = entry.substr(close + 2);
    return;
  }
  std::size_t colon = entry.rfind(':');
  if (colon != std::string_view::npos && entry.find(':') == colon) {
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
}

bool noProxyMatches(const Url& url, std::string_view noProxy) {
  std::optional<std::array<std::uint8_t, 16>> ip = parseIp(url.host);
  const std::string urlPort = url.effectivePort();
  std::size_t pos = 0;
  while (pos <= noProxy.size()) {
    std::size_t end = noProxy.find(',', pos);
    if (end == std::string_view::npos) end = noProxy.size();
    std::string entry = asciiLower(trimSpace(noProxy.substr(pos, end - pos)));
    pos = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.find('/') != std::string::npos) {
      if (ip && inCidr(*ip, entry)) return true;
      continue;
    }
    std::string_view host, port;
    splitHostPort(entry, host, port);
    if (!port.empty() && port != urlPort) continue;
    if (std::optional<std::array<std::uint8_t, 16>> entryIp = parseIp(host)) {
      if (ip && *ip == *entryIp) return true;
      continue;
    }
    if (host.starts_with("*.")) host.remove_prefix(1);
    if (host.starts_with('.')) {
      if (url.host.ends_with(host)) return true;
      continue;
    }
    if (url.host == host) return true;
    if (url.host.size() > host.size() && url.host.ends_with(host) &&
        url.host[url.host.size() - host.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

ProxySettings proxySettingsFrom(
    const std::function<std::optional<std::string>(std::string_view)>& lookup) {
  return ProxySettings{firstSet(lookup, "HTTP_PROXY", "http_proxy"),
                       firstSet(lookup, "HTTPS_PROXY", "https_proxy"),
                       firstSet(lookup, "NO_PROXY", "no_proxy")};
}

std::optional<std::string> proxyForUrl(const Url& url, const ProxySettings& settings) {
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  const std::string& proxy = url.scheme == "https" ? settings.httpsProxy : settings.httpProxy;
  if (proxy.empty()) return std::nullopt;
  if (isLoopback(url.host) || noProxyMatches(url, settings.noProxy)) return std::nullopt;
  if (proxy.find("://") == std::string::npos) return "http://" + proxy;
  return proxy;
}

}  // namespace qm::net
