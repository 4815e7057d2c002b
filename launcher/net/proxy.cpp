// Proxy URLs, the proxy variables and NO_PROXY.
#include "launcher/net/proxy.h"

#include "launcher/base/ip_address.h"
#include "launcher/base/text.h"
#include "launcher/base/url.h"

namespace qm::net {

namespace {

std::string firstSet(const std::function<std::optional<std::string>(std::string_view)>& lookup,
                     std::string_view upper, std::string_view lower) {
  std::optional<std::string> v = lookup(upper);
  if (v && !v->empty()) return *v;
  return lookup(lower).value_or("");
}

bool isLoopback(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  std::optional<IpAddress> ip = parseIpAddress(host);
  if (!ip) return false;
  if (isIpv4(*ip)) return (*ip)[12] == 127;
  for (int i = 0; i < 15; ++i) {
    if ((*ip)[i] != 0) return false;
  }
  return (*ip)[15] == 1;
}

bool inCidr(const IpAddress& ip, std::string_view cidr) {
  std::size_t slash = cidr.find('/');
  std::optional<IpAddress> net = parseIpAddress(cidr.substr(0, slash));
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

bool noProxyMatches(const Url& url, std::string_view noProxy) {
  std::optional<IpAddress> ip = parseIpAddress(url.host);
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
    // A bare IPv6 address has no port, and a faulty entry is taken as a host name.
    auto [host, port, fault] = splitHostPort(entry);
    if (fault == HostPort::Fault::kNoClosingBracket ||
        (!entry.starts_with('[') && host.find(':') != std::string_view::npos)) {
      host = entry;
      port = {};
    }
    if (!port.empty() && port != urlPort) continue;
    if (std::optional<IpAddress> entryIp = parseIpAddress(host)) {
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

bool isUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF.
    if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) ||
        (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
      return false;
    }
    i += length;
  }
  return true;
}

// The percent-decoded form of one part of the user information, or why it has none.
Result<std::string> decodeCredential(std::string_view text, std::string_view what) {
  std::optional<std::string> decoded = percentDecode(text);
  if (!decoded) {
    return fail(Error::make("its " + std::string(what) +
                            " has a \"%\" that is not followed by two hexadecimal digits "
                            "(write \"%\" itself as \"%25\")"));
  }
  const std::string& out = *decoded;
  // A NUL would cut the text short in the system's libraries.
  if (out.find('\0') != std::string::npos) {
    return fail(Error::make("its " + std::string(what) + " holds a NUL character"));
  }
  if (!isUtf8(out)) {
    return fail(Error::make("its " + std::string(what) + " is not UTF-8 text once decoded"));
  }
  return out;
}

// Whether `host` can name a proxy; `bracketed` for an IPv6 address written in brackets.
bool validHost(std::string_view host, bool bracketed) {
  if (host.empty()) return false;
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '%' || c == '\\' || c == '[' || c == ']' ||
        c == '@' || (c == ':' && !bracketed)) {
      return false;
    }
  }
  return true;
}

// The credentials of the user part `info` (what stands before the last "@"), decoded.
Result<std::optional<platform::ProxyCredentials>> readCredentials(std::string_view info) {
  if (info.empty()) return std::nullopt;
  const std::size_t colon = info.find(':');
  Result<std::string> user = decodeCredential(info.substr(0, colon), "user name");
  if (!user) return fail(user.error());
  std::string password;
  if (colon != std::string_view::npos) {
    Result<std::string> decoded = decodeCredential(info.substr(colon + 1), "password");
    if (!decoded) return fail(decoded.error());
    password = std::move(*decoded);
  }
  return platform::ProxyCredentials{std::move(*user), std::move(password)};
}

// The host and port of `rest`, what follows the user part, into `proxy`.
Error readHostPort(std::string_view rest, platform::ProxyServer& proxy) {
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos) {
    return Error::make("a proxy URL holds only the proxy's host and port");
  }
  auto [host, port, fault] = splitHostPort(rest);
  if (fault == HostPort::Fault::kNoClosingBracket) {
    return Error::make("its IPv6 address has no closing \"]\"");
  }
  if (fault == HostPort::Fault::kTextAfterBracket) {
    return Error::make("its IPv6 address is followed by more than a port");
  }
  if (host.empty()) return Error::make("it names no host");
  if (!validHost(host, rest.starts_with('['))) return Error::make("its host name is not valid");
  if (port.empty()) port = "80";
  unsigned long number = 0;
  for (char c : port) {
    if (c < '0' || c > '9' || number > 65535) {
      number = 0;
      break;
    }
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  if (number == 0 || number > 65535) {
    return Error::make("its port is not a number from 1 to 65535");
  }
  proxy.host = asciiLower(host);
  proxy.port = std::to_string(number);
  return {};
}

// The schemes a refused setting is named with: any other text before a "://" may be a secret
// typed in the wrong place.
bool isProxyScheme(std::string_view scheme) {
  for (std::string_view known :
       {"http", "https", "socks", "socks4", "socks4a", "socks5", "socks5h"}) {
    if (equalsIgnoreCase(scheme, known)) return true;
  }
  return false;
}

ProxyVariable variableFrom(std::string text) {
  ProxyVariable variable;
  if (text.empty()) return variable;
  if (text.find("://") == std::string::npos) text = "http://" + text;
  Result<platform::ProxyServer> proxy = parseProxyUrl(text, platform::ProxySource::kVariable);
  if (proxy) {
    variable.proxy = std::move(*proxy);
  } else {
    variable.invalid = invalidProxySetting(text, " from the environment", proxy.error());
  }
  return variable;
}

}  // namespace

ProxyVariables proxyVariablesFrom(
    const std::function<std::optional<std::string>(std::string_view)>& lookup) {
  return ProxyVariables{variableFrom(firstSet(lookup, "HTTP_PROXY", "http_proxy")),
                        variableFrom(firstSet(lookup, "HTTPS_PROXY", "https_proxy")),
                        firstSet(lookup, "NO_PROXY", "no_proxy")};
}

bool goesDirect(const Url& url, std::string_view noProxy) {
  return isLoopback(url.host) || noProxyMatches(url, noProxy);
}

Result<platform::ProxyServer> parseProxyUrl(std::string_view text, platform::ProxySource source) {
  text = trimSpace(text);
  std::string_view rest = text;
  if (std::size_t sep = text.find("://"); sep != std::string_view::npos) {
    if (!equalsIgnoreCase(text.substr(0, sep), "http")) {
      return fail(Error::make("its scheme is not http: only http proxies are supported"));
    }
    rest = text.substr(sep + 3);
  }
  platform::ProxyServer proxy;
  proxy.source = source;
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    Result<std::optional<platform::ProxyCredentials>> credentials =
        readCredentials(rest.substr(0, at));
    if (!credentials) return fail(credentials.error());
    proxy.credentials = std::move(*credentials);
    rest.remove_prefix(at + 1);
  }
  if (Error e = readHostPort(rest, proxy)) return fail(e);
  return proxy;
}

std::optional<std::string> refusedProxyName(std::string_view text) {
  text = trimSpace(text);
  const std::size_t at = text.rfind('@');
  std::string_view rest = at == std::string_view::npos ? text : text.substr(at + 1);
  std::string_view scheme;
  if (std::size_t sep = rest.find("://"); sep != std::string_view::npos) {
    scheme = rest.substr(0, sep);
    rest.remove_prefix(sep + 3);
  } else if (std::size_t first = text.find("://"); first < at) {
    scheme = text.substr(0, first);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const auto [host, port, fault] = splitHostPort(rest);
  const bool bracketed = rest.starts_with('[');
  if (fault != HostPort::Fault::kNone || !validHost(host, bracketed)) {
    return std::nullopt;
  }
  std::string name = isProxyScheme(scheme) ? asciiLower(scheme) + "://" : "";
  if (bracketed) return name.append("[").append(asciiLower(host)).append("]");
  return name.append(asciiLower(host));
}

Error invalidProxySetting(std::string_view text, std::string_view where, const Error& why) {
  const std::optional<std::string> name = refusedProxyName(text);
  const std::string quoted = name ? " \"" + *name + "\"" : "";
  return Error::wrap("the proxy" + quoted + std::string(where) + " is not valid", why);
}

}  // namespace qm::net
