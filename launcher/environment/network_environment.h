// The server's network variables: the certificates the machine trusts and the proxy it names,
// added to the child's entries where neither the launcher's environment nor .env.local set them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/platform/host.h"
#include "launcher/platform/system_proxy.h"

namespace qm {

/// What the machine tells about its network, for the server.
struct MachineNetwork {
  /// A file of PEM certificates that the machine trusts, or nothing.
  std::optional<std::string> certificateFile;
  /// The user's system proxy settings, or nothing where the system has none.
  std::optional<platform::SystemProxySettings> proxySettings;
};

/// What withNetworkVariables needs of the machine for `entries` (names compared as there): the
/// certificate file (trusted_certificates.h: on Windows the user's roots written to
/// `rootsFile`, on POSIX OpenSSL's file) unless an entry names NODE_EXTRA_CA_CERTS, and the
/// user's system proxy settings unless an entry sets a proxy variable. Nothing is written or
/// read for what the entries already give.
MachineNetwork machineNetwork(const std::string& rootsFile, const std::vector<std::string>& entries,
                              bool ignoreCase = platform::envNamesIgnoreCase());

/// The NO_PROXY form of the system's exceptions list `bypass` (entries separated by ";", ","
/// or spaces): host names and addresses as they are, "*.suffix" as ".suffix", "*" as "*";
/// entries without such a form ("<local>", "10.*", "https://host", "host:port") are left out.
/// Then localhost, 127.0.0.1 and ::1 where missing; entries once each, joined by ",".
std::string noProxyFromBypass(std::string_view bypass);

/// `entries` ("name=value", the last occurrence of a name counting, names compared without
/// regard to case when `ignoreCase`) with the network variables appended:
/// NODE_EXTRA_CA_CERTS naming `network.certificateFile` unless an entry names it; where no
/// entry sets (not empty) HTTPS_PROXY, HTTP_PROXY or their lower case forms and the settings
/// name a fixed proxy with neither a proxy script nor automatic detection, HTTPS_PROXY and
/// HTTP_PROXY for the schemes the fixed proxy serves ("http://host:port", never credentials)
/// and NO_PROXY from noProxyFromBypass. Whenever the result sets a proxy variable,
/// NODE_USE_ENV_PROXY=1 unless an entry names it, and each NO_PROXY entry (either case; NO_PROXY
/// when there is none) lists localhost, 127.0.0.1 and ::1, added at its end where missing.
std::vector<std::string> withNetworkVariables(std::vector<std::string> entries,
                                              const MachineNetwork& network,
                                              bool ignoreCase = platform::envNamesIgnoreCase());

}  // namespace qm
