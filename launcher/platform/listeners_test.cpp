// Tests of the listener owners, against the system's own list.
#include "launcher/platform/listeners.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "launcher/platform/network.h"

namespace qm::platform {
namespace {

TEST(ListenerAddressTextTest, NamesEachAddressAsAUrlWould) {
  EXPECT_EQ(listenerAddressText(ListenerAddress::kIpv4Loopback, 3000), "127.0.0.1:3000");
  EXPECT_EQ(listenerAddressText(ListenerAddress::kIpv6Loopback, 3001), "[::1]:3001");
  EXPECT_EQ(listenerAddressText(ListenerAddress::kIpv4Any, 3002), "0.0.0.0:3002");
  EXPECT_EQ(listenerAddressText(ListenerAddress::kIpv6Any, 3009), "[::]:3009");
}

// This process's listeners are found on their addresses as this user's, and a socket that is
// only bound (the launcher's hold) is no listener.
TEST(ListenersOnTest, FindsThisUsersListenerAndNotAHold) {
  Result<TcpListener> listener = TcpListener::listenLoopback(0, Loopback::kIpv4);
  ASSERT_TRUE(listener) << listener.error().message();
  const int port = listener->port();
  Result<TcpListener> held = TcpListener::holdLoopback(port, Loopback::kIpv6);
  ASSERT_TRUE(held || held.error().kind() == ErrorKind::kAddressUnavailable)
      << held.error().message();
  Result<std::vector<PortListener>> found = listenersOn(port);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  const PortListener& own = found->front();
  EXPECT_EQ(own.address, ListenerAddress::kIpv4Loopback);
  EXPECT_FALSE(own.otherUser);
  listener->close();
  found = listenersOn(port);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(found->empty());
}

}  // namespace
}  // namespace qm::platform
