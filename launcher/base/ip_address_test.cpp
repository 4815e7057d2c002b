// Tests of reading IP addresses.
#include "launcher/base/ip_address.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(ParseIpAddressTest, ReadsBothFamiliesIntoSixteenBytes) {
  const std::optional<IpAddress> v4 = parseIpAddress("10.1.2.254");
  ASSERT_TRUE(v4);
  EXPECT_TRUE(isIpv4(*v4));
  EXPECT_EQ(*v4, (IpAddress{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 1, 2, 254}));
  const std::optional<IpAddress> v6 = parseIpAddress("fd00::A:1");
  ASSERT_TRUE(v6);
  EXPECT_FALSE(isIpv4(*v6));
  // Group 6 fills bytes 12 and 13, high byte first, so the upper case A ends up in byte 13.
  EXPECT_EQ(*v6, (IpAddress{0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 1}));
  EXPECT_EQ(parseIpAddress("::1"), (IpAddress{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(ParseIpAddressTest, RefusesWhatIsNoAddress) {
  // "proxy.corp" has no colon and fails as IPv4 on its five-character first part; "[::1]" goes to
  // the IPv6 parser, where the bracket is no hex digit.
  for (const char* text : {"", "10.1.2", "10.1.2.3.4", "256.1.1.1", "1.2.3.x", "1::2::3",
                           "1:2:3:4:5:6:7:8:9", "12345::", "g::1", "proxy.corp", "[::1]"}) {
    EXPECT_FALSE(parseIpAddress(text)) << text;
  }
}

}  // namespace
}  // namespace qm
