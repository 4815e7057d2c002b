// Tests of the Winsock side of the network service that the portable cases cannot see.
#include "launcher/platform/network.h"

#include <gtest/gtest.h>
#include <winsock2.h>

namespace qm::platform {
namespace {

// Without the option Windows lets a program bind the held address with SO_REUSEADDR, or a
// more specific one beside a wildcard bind, and take its connections: the hold asks for it.
TEST(TcpListenerTest, HoldIsExclusive) {
  Result<TcpListener> held = TcpListener::holdLoopback(0, Loopback::kIpv4);
  ASSERT_TRUE(held) << held.error().message();
  BOOL exclusive = FALSE;
  int size = sizeof exclusive;
  ASSERT_EQ(getsockopt(static_cast<SOCKET>(held->handle()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                       reinterpret_cast<char*>(&exclusive), &size),
            0)
      << WSAGetLastError();
  EXPECT_TRUE(exclusive);
  Result<TcpListener> listener = TcpListener::listenLoopback(0, Loopback::kIpv4);
  ASSERT_TRUE(listener) << listener.error().message();
  exclusive = TRUE;
  ASSERT_EQ(getsockopt(static_cast<SOCKET>(listener->handle()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                       reinterpret_cast<char*>(&exclusive), &size),
            0)
      << WSAGetLastError();
  EXPECT_FALSE(exclusive);
}

}  // namespace
}  // namespace qm::platform
