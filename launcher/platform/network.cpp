// The parts of the network service that are the same on every system, over the
// implementations in posix/network.cpp and win32/network.cpp.
#include "launcher/platform/network.h"

#include <utility>

namespace qm::platform {

TcpListener::TcpListener(TcpListener&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)), port_(other.port_) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    close();
    socket_ = std::exchange(other.socket_, -1);
    port_ = other.port_;
  }
  return *this;
}

TcpListener::~TcpListener() { close(); }

std::string TcpListener::addressText(Loopback address, int port) {
  return (address == Loopback::kIpv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port);
}

}  // namespace qm::platform
