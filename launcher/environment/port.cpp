// Port selection: the first of ten ports that nothing listens on, on either loopback address.
#include "launcher/environment/port.h"

#include "launcher/base/text.h"

namespace qm {

namespace {

using platform::Loopback;

// A server listening on localhost may be reached through either loopback address, so a port
// held on ::1 alone is taken too. Without an IPv6 loopback nothing can listen there. A bind
// the system forbids is noted in `forbidden`.
bool isFree(int port, const PortProbe& probe, bool& forbidden) {
  for (Loopback address : {Loopback::kIpv4, Loopback::kIpv6}) {
    Error e = probe.listen(port, address);
    if (e.kind() == ErrorKind::kForbidden) forbidden = true;
    if (e && !(address == Loopback::kIpv6 && e.kind() == ErrorKind::kAddressUnavailable)) {
      return false;
    }
  }
  // Asked only once the probe's own listeners are closed, which would answer themselves.
  return !probe.answers(port, Loopback::kIpv4) && !probe.answers(port, Loopback::kIpv6);
}

}  // namespace

PortProbe systemPortProbe() {
  return PortProbe{
      .listen = [](int port, Loopback address) -> Error {
        Result<platform::TcpListener> l = platform::TcpListener::listenLoopback(port, address);
        return l ? Error{} : l.error();
      },
      .answers = platform::acceptsConnection,
  };
}

Result<std::string> findFreePort(int first, const PortProbe& probe) {
  constexpr int kCandidates = 10;
  bool forbidden = false;
  for (int port = first; port < first + kCandidates; ++port) {
    if (isFree(port, probe, forbidden)) return std::to_string(port);
  }
  std::string message =
      formatText("no free port from %s to %s",
                 {std::to_string(first), std::to_string(first + kCandidates - 1)});
  if (forbidden) message += kReservedPortsSentence;
  return fail(Error::make(std::move(message)));
}

}  // namespace qm
