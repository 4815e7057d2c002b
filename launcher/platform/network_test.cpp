// Tests of the loopback listener.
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

}  // namespace
}  // namespace qm::platform
