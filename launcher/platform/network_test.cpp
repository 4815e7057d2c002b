#include "launcher/platform/network.h"

#include <gtest/gtest.h>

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

TEST(TcpListenerTest, AcceptWaitsNoLongerThanAsked) {
  Result<TcpListener> l = TcpListener::listenLoopback(0);
  ASSERT_TRUE(l);
  auto start = std::chrono::steady_clock::now();
  Result<std::optional<TcpConnection>> c = l->accept(std::chrono::milliseconds(100));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_FALSE(*c);
  // It waited (timers may fire a little early), but not without end; the margin is for a
  // loaded machine.
  EXPECT_GE(took, std::chrono::milliseconds(80));
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace qm::platform
