// The parts of the tests' TCP connections that both systems share: taking a socket over.
#include "launcher/testing/tcp_connection.h"

#include <utility>

namespace qm::testing {

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    close();
    socket_ = std::exchange(other.socket_, -1);
  }
  return *this;
}

TcpConnection::~TcpConnection() { close(); }

}  // namespace qm::testing
