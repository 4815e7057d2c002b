// Tests of the loopback listener and of the connection probe.
#include "launcher/platform/network.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qm::platform {
namespace {

TEST(TcpListenerTest, TakenPortCannotBeTakenTwice) {
  Result<TcpListener> first = TcpListener::listenLoopback(0);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_GT(first->port(), 0);
  Result<TcpListener> second = TcpListener::listenLoopback(first->port());
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message().find("127.0.0.1:" + std::to_string(first->port())),
            std::string::npos)
      << second.error().message();
  first->close();
  EXPECT_TRUE(TcpListener::listenLoopback(first->port()));
}

bool hasIpv6Loopback() {
  Result<TcpListener> probe = TcpListener::listenLoopback(0, Loopback::kIpv6);
  return probe || probe.error().kind() != ErrorKind::kAddressUnavailable;
}

// A held address refuses connections, and neither a listener nor another hold takes it until
// the hold is let go of.
TEST(TcpListenerTest, HeldAddressRefusesConnectionsAndBindsUntilReleased) {
  for (Loopback address : {Loopback::kIpv4, Loopback::kIpv6}) {
    if (address == Loopback::kIpv6 && !hasIpv6Loopback()) continue;
    Result<TcpListener> probe = TcpListener::listenLoopback(0, address);
    ASSERT_TRUE(probe) << probe.error().message();
    const int port = probe->port();
    probe->close();
    Result<TcpListener> held = TcpListener::holdLoopback(port, address);
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_EQ(held->port(), port);
    EXPECT_FALSE(acceptsConnection(port, address)) << port;
    Result<TcpListener> listener = TcpListener::listenLoopback(port, address);
    EXPECT_FALSE(listener) << port;
    EXPECT_FALSE(TcpListener::holdLoopback(port, address)) << port;
    held->close();
    EXPECT_TRUE(TcpListener::listenLoopback(port, address)) << port;
  }
}

TEST(AcceptsConnectionTest, SaysYesWhereAListenerIsAndNoOnceItIsGone) {
  for (Loopback address : {Loopback::kIpv4, Loopback::kIpv6}) {
    if (address == Loopback::kIpv6 && !hasIpv6Loopback()) continue;
    Result<TcpListener> listener = TcpListener::listenLoopback(0, address);
    ASSERT_TRUE(listener) << listener.error().message();
    const int port = listener->port();
    EXPECT_TRUE(acceptsConnection(port, address)) << port;
    listener->close();
    // A refusal costs no more than the bounded wait, not the seconds of a retried SYN.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(acceptsConnection(port, address)) << port;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  }
}

}  // namespace
}  // namespace qm::platform
