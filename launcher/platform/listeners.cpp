// The address texts of listener owners, the same on every system.
#include "launcher/platform/listeners.h"

namespace qm::platform {

std::string listenerAddressText(ListenerAddress address, int port) {
  const char* host = "127.0.0.1:";
  switch (address) {
    case ListenerAddress::kIpv4Loopback:
      break;
    case ListenerAddress::kIpv6Loopback:
      host = "[::1]:";
      break;
    case ListenerAddress::kIpv4Any:
      host = "0.0.0.0:";
      break;
    case ListenerAddress::kIpv6Any:
      host = "[::]:";
      break;
  }
  return host + std::to_string(port);
}

}  // namespace qm::platform
