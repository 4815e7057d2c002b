// The check of the server port's listeners and the hold on the loopback address it left free.
#include "launcher/server/port_owners.h"

#include <algorithm>
#include <utility>

#include "launcher/base/text.h"
#include "launcher/server/readiness.h"

namespace qm {

namespace {

using platform::ListenerAddress;
using platform::Loopback;
using platform::PortListener;

// Whether a listener on `address` takes the connections a browser makes to `loopback`: one on
// that very address, or on a wildcard address of its family (an IPv6 one takes IPv4
// connections too where the socket is dual-stack, the default of many servers).
bool takesConnectionsTo(ListenerAddress address, Loopback loopback) {
  if (loopback == Loopback::kIpv6) {
    return address == ListenerAddress::kIpv6Loopback || address == ListenerAddress::kIpv6Any;
  }
  return address == ListenerAddress::kIpv4Loopback || address == ListenerAddress::kIpv4Any ||
         address == ListenerAddress::kIpv6Any;
}

bool covered(const std::vector<PortListener>& listeners, Loopback loopback) {
  return std::any_of(listeners.begin(), listeners.end(), [loopback](const PortListener& l) {
    return takesConnectionsTo(l.address, loopback);
  });
}

// Whether a listener of this user's takes the connections to `loopback`.
bool coveredByOwn(const std::vector<PortListener>& listeners, Loopback loopback) {
  return std::any_of(listeners.begin(), listeners.end(), [loopback](const PortListener& l) {
    return !l.otherUser && takesConnectionsTo(l.address, loopback);
  });
}

// "(node.exe, process 4242, user HOST\bob)", with what is known.
std::string processText(const PortListener& listener) {
  std::vector<std::string> known;
  if (!listener.program.empty()) known.push_back(escapeControls(listener.program));
  if (listener.pid != 0) known.push_back("process " + std::to_string(listener.pid));
  if (!listener.user.empty()) known.push_back("user " + escapeControls(listener.user));
  if (known.empty()) return "";
  std::string text = " (" + known.front();
  for (std::size_t i = 1; i < known.size(); ++i) text += ", " + known[i];
  return text + ")";
}

}  // namespace

std::string otherUsersListenerWarning(int port, const std::vector<PortListener>& theirs,
                                      const std::vector<PortListener>& own) {
  const std::string portText = std::to_string(port);
  std::string where;
  for (const PortListener& listener : theirs) {
    if (!where.empty()) where += " and on ";
    where += platform::listenerAddressText(listener.address, port) + processText(listener);
  }
  // The server's own address: the IPv4 loopback unless only the IPv6 one reaches it.
  const bool ipv6Only = !coveredByOwn(own, Loopback::kIpv4) && coveredByOwn(own, Loopback::kIpv6);
  const std::string serverUrl =
      formatText(ipv6Only ? "http://[::1]:%s/app" : "http://127.0.0.1:%s/app", {portText});
  return formatText(
      "Warning: another user's program listens on %s, where a browser may go for %s, so the "
      "browser was not opened.\n"
      "Open %s instead, which reaches this server, or end that program and start again.\n",
      {where, applicationUrl(portText), serverUrl});
}

PortOwners checkPortOwners(int port, bool hold, const PortOwnerCalls& calls) {
  PortOwners found;
  Result<std::vector<PortListener>> before = calls.listeners(port);
  if (!before) return found;
  if (hold) {
    for (Loopback loopback : {Loopback::kIpv4, Loopback::kIpv6}) {
      // The readiness probe may have been answered by another program: only an address beside
      // one that this user's listener has taken is left free by the server.
      const Loopback other = loopback == Loopback::kIpv4 ? Loopback::kIpv6 : Loopback::kIpv4;
      if (covered(*before, loopback) || !coveredByOwn(*before, other)) continue;
      // Refused where another socket holds the address already, or the machine lacks it: then
      // there is nothing to hold.
      Result<platform::TcpListener> held = calls.hold(port, loopback);
      if (held) found.held.push_back(std::move(*held));
    }
  }
  // Listed again: a listener that came between the first list and the hold shows now.
  Result<std::vector<PortListener>> after = calls.listeners(port);
  if (!after) return found;
  std::vector<PortListener> theirs;
  std::vector<PortListener> own;
  for (const PortListener& listener : *after) {
    (listener.otherUser ? theirs : own).push_back(listener);
  }
  if (!theirs.empty()) found.warning = otherUsersListenerWarning(port, theirs, own);
  return found;
}

}  // namespace qm
