// The certificate and proxy variables the server gets from the machine, and the loopback
// exceptions every proxied server needs for its own port.
#include "launcher/environment/network_environment.h"

#include <algorithm>
#include <array>

#include "launcher/base/ip_address.h"
#include "launcher/base/text.h"
#include "launcher/net/system_proxy.h"
#include "launcher/platform/trusted_certificates.h"

namespace qm {

namespace {

constexpr std::array<std::string_view, 3> kLoopback = {"localhost", "127.0.0.1", "::1"};
constexpr std::array<std::string_view, 4> kProxyNames = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                                         "http_proxy"};

std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=', 1)); }

bool sameName(std::string_view a, std::string_view b, bool ignoreCase) {
  return ignoreCase ? equalsIgnoreCase(a, b) : a == b;
}

// The value the last entry named `name` gives, or nothing.
std::optional<std::string> valueOf(const std::vector<std::string>& entries, std::string_view name,
                                   bool ignoreCase) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    std::string_view entryName = nameOf(*it);
    if (!sameName(entryName, name, ignoreCase)) continue;
    return entryName.size() < it->size() ? it->substr(entryName.size() + 1) : std::string();
  }
  return std::nullopt;
}

bool setsProxy(const std::vector<std::string>& entries, bool ignoreCase) {
  return std::any_of(kProxyNames.begin(), kProxyNames.end(), [&](std::string_view name) {
    std::optional<std::string> value = valueOf(entries, name, ignoreCase);
    return value && !value->empty();
  });
}

bool isHostName(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.front() == '-' || text.back() == '.') {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  });
}

// The NO_PROXY form of one exceptions entry, in lower case; empty for none.
std::string noProxyForm(std::string_view entry) {
  std::string text = asciiLower(entry);
  if (text == "*") return text;
  if (text.starts_with("*.") && isHostName(std::string_view(text).substr(2))) {
    return text.substr(1);
  }
  std::string_view bare = text;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
  }
  if (bare.find(':') != std::string_view::npos ||
      bare.find_first_not_of("0123456789.") == std::string_view::npos) {
    return parseIpAddress(bare) ? std::string(bare) : std::string();
  }
  return isHostName(bare) ? std::string(bare) : std::string();
}

// The entries of a NO_PROXY list, each once, with loopback at the end where missing.
std::string withLoopback(std::vector<std::string> names) {
  const bool all = std::find(names.begin(), names.end(), "*") != names.end();
  for (std::string_view loop : kLoopback) {
    if (!all) names.emplace_back(loop);
  }
  std::vector<std::string> once;
  for (std::string& name : names) {
    if (!name.empty() && std::find(once.begin(), once.end(), name) == once.end()) {
      once.push_back(std::move(name));
    }
  }
  std::string out;
  for (const std::string& name : once) {
    if (!out.empty()) out.push_back(',');
    out.append(name);
  }
  return out;
}

std::vector<std::string> splitList(std::string_view text, std::string_view separators) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find_first_of(separators, pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = trimSpace(text.substr(pos, end - pos));
    if (!item.empty()) out.emplace_back(item);
    pos = end + 1;
  }
  return out;
}

// "http://host:port" of the first proxy the fixed setting `list` names for `scheme`.
std::optional<std::string> fixedProxyFor(std::string_view list, std::string_view scheme) {
  Result<std::vector<net::ProxyChoice>> choices =
      net::parseProxyList(list, scheme, net::ProxySource::kFixedSetting);
  // A setting the launcher's own requests refuse is handed to no one else either.
  if (!choices) return std::nullopt;
  for (const net::ProxyChoice& choice : *choices) {
    if (choice) return "http://" + choice->hostPort();
  }
  return std::nullopt;
}

void addFixedProxy(std::vector<std::string>& entries, const platform::SystemProxySettings& s) {
  if (s.autoDetect || !s.scriptUrl.empty() || s.proxy.empty()) return;
  std::optional<std::string> https = fixedProxyFor(s.proxy, "https");
  std::optional<std::string> http = fixedProxyFor(s.proxy, "http");
  if (!https && !http) return;
  if (https) entries.push_back("HTTPS_PROXY=" + *https);
  if (http) entries.push_back("HTTP_PROXY=" + *http);
  entries.push_back("NO_PROXY=" + noProxyFromBypass(s.bypass));
}

// `value`, a NO_PROXY list as it was given, with the loopback names it lacks at its end.
std::string withLoopbackAppended(const std::string& value) {
  const std::vector<std::string> names = splitList(asciiLower(value), ", \t");
  if (std::find(names.begin(), names.end(), "*") != names.end()) return value;
  std::string out = value;
  for (std::string_view loop : kLoopback) {
    if (std::find(names.begin(), names.end(), loop) != names.end()) continue;
    const std::string_view kept = trimSpace(out);
    if (!kept.empty() && kept.back() != ',') out.push_back(',');
    out.append(loop);
  }
  return out;
}

// Each NO_PROXY entry given loopback; NO_PROXY made of loopback where there is none.
void addLoopbackExceptions(std::vector<std::string>& entries, bool ignoreCase) {
  bool found = false;
  for (std::string_view name : {"NO_PROXY", "no_proxy"}) {
    std::optional<std::string> value = valueOf(entries, name, ignoreCase);
    if (!value) continue;
    found = true;
    const std::string full = withLoopbackAppended(*value);
    if (full != *value) entries.push_back(std::string(name) + "=" + full);
    if (ignoreCase) break;
  }
  if (!found) entries.push_back("NO_PROXY=" + withLoopback({}));
}

}  // namespace

std::string noProxyFromBypass(std::string_view bypass) {
  std::vector<std::string> names;
  for (const std::string& entry : splitList(bypass, ";, \t")) names.push_back(noProxyForm(entry));
  return withLoopback(std::move(names));
}

std::vector<std::string> withNetworkVariables(std::vector<std::string> entries,
                                              const MachineNetwork& network, bool ignoreCase) {
  if (network.certificateFile && !valueOf(entries, "NODE_EXTRA_CA_CERTS", ignoreCase)) {
    entries.push_back("NODE_EXTRA_CA_CERTS=" + *network.certificateFile);
  }
  if (!setsProxy(entries, ignoreCase) && network.proxySettings) {
    addFixedProxy(entries, *network.proxySettings);
  }
  if (!setsProxy(entries, ignoreCase)) return entries;
  if (!valueOf(entries, "NODE_USE_ENV_PROXY", ignoreCase)) {
    entries.push_back("NODE_USE_ENV_PROXY=1");
  }
  addLoopbackExceptions(entries, ignoreCase);
  return entries;
}

MachineNetwork machineNetwork(const std::string& rootsFile, const std::vector<std::string>& entries,
                              bool ignoreCase) {
  MachineNetwork out;
  if (!valueOf(entries, "NODE_EXTRA_CA_CERTS", ignoreCase)) {
    out.certificateFile = platform::trustedCertificateFile(rootsFile);
  }
  if (!setsProxy(entries, ignoreCase)) out.proxySettings = platform::readSystemProxySettings();
  return out;
}

}  // namespace qm
