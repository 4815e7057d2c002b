// Port selection: the first of ten ports that nothing listens on, on either loopback address.
#include "launcher/environment/port.h"

#include "launcher/base/text.h"

namespace qm {

namespace {

using platform::Loopback;

// Why ports were refused, for the error's sentences.
struct Refusals {
  bool forbidden = false;
  bool inUse = false;
};

// A server listening on localhost may be reached through either loopback address, so a port
// held on ::1 alone is taken too. Without an IPv6 loopback nothing can listen there. A bind
// the system forbids, and one refused for the port being in use, are noted in `refusals`.
bool isFree(int port, const PortProbe& probe, Refusals& refusals) {
  for (Loopback address : {Loopback::kIpv4, Loopback::kIpv6}) {
    Error e = probe.listen(port, address);
    if (!e || (address == Loopback::kIpv6 && e.kind() == ErrorKind::kAddressUnavailable)) {
      continue;
    }
    (e.kind() == ErrorKind::kForbidden ? refusals.forbidden : refusals.inUse) = true;
    return false;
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
  Refusals refusals;
  for (int port = first; port < first + kCandidates; ++port) {
    if (isFree(port, probe, refusals)) return std::to_string(port);
  }
  std::string message =
      formatText("no free port from %s to %s",
                 {std::to_string(first), std::to_string(first + kCandidates - 1)});
  if (refusals.inUse || refusals.forbidden) message += ".";
  if (refusals.inUse) message.append(" ").append(platform::boundSocketsSentence());
  if (refusals.forbidden) message += kReservedPortsSentence;
  return fail(Error::make(std::move(message)));
}

}  // namespace qm
