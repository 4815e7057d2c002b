#include "launcher/environment/port.h"

#include "launcher/platform/network.h"

namespace qm {

std::string findFreePort(int first) {
  constexpr int kCandidates = 10;
  for (int port = first; port < first + kCandidates; ++port) {
    if (platform::TcpListener::listenLoopback(port)) return std::to_string(port);
  }
  return std::to_string(first);
}

}  // namespace qm
