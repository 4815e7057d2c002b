// Tests of accepting a connection.
#include "launcher/testing/tcp_connection.h"

#include <gtest/gtest.h>

namespace qm::testing {
namespace {

TEST(TcpConnectionTest, AcceptWaitsNoLongerThanAsked) {
  Result<platform::TcpListener> l = platform::TcpListener::listenLoopback(0);
  ASSERT_TRUE(l);
  auto start = std::chrono::steady_clock::now();
  Result<std::optional<TcpConnection>> c = accept(*l, std::chrono::milliseconds(100));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_FALSE(*c);
  // It waited (timers may fire a little early), but not without end; the margin is for a
  // loaded machine.
  EXPECT_GE(took, std::chrono::milliseconds(80));
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace qm::testing
