// Port selection: the first of ten ports that nothing listens on, on either loopback address.
#include "launcher/environment/port.h"

#include "launcher/base/text.h"
#include "launcher/platform/network.h"

namespace qm {

namespace {

// A server listening on localhost may be reached through either loopback address, so a port
// held on ::1 alone is taken too. Without an IPv6 loopback nothing can listen there.
bool isFree(int port) {
  Result<platform::TcpListener> v4 =
      platform::TcpListener::listenLoopback(port, platform::Loopback::kIpv4);
  if (!v4) return false;
  Result<platform::TcpListener> v6 =
      platform::TcpListener::listenLoopback(port, platform::Loopback::kIpv6);
  return v6 || v6.error().kind() == ErrorKind::kAddressUnavailable;
}

}  // namespace

Result<std::string> findFreePort(int first) {
  constexpr int kCandidates = 10;
  for (int port = first; port < first + kCandidates; ++port) {
    if (isFree(port)) return std::to_string(port);
  }
  return fail(
      Error::make(formatText("no free port from %s to %s",
                             {std::to_string(first), std::to_string(first + kCandidates - 1)})));
}

}  // namespace qm
