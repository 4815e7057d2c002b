// Tests of port selection.
#include "launcher/environment/port.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "launcher/platform/network.h"
#include "launcher/testing/unavailable.h"

namespace qm {
namespace {

using platform::Loopback;
using platform::TcpListener;

bool hasIpv6Loopback() {
  Result<TcpListener> probe = TcpListener::listenLoopback(0, Loopback::kIpv6);
  return probe || probe.error().kind() != ErrorKind::kAddressUnavailable;
}

// Listeners on `address` for the first `count` of ten ports from a base where all ten were
// free on both loopback addresses a moment ago.
struct HeldPorts {
  int base = 0;
  std::vector<TcpListener> listeners;

  HeldPorts(int count, Loopback address) {
    const bool v6 = hasIpv6Loopback();
    for (int candidate = 41000; candidate < 60000; candidate += 10) {
      std::vector<TcpListener> v4s, v6s;
      for (int port = candidate; port < candidate + 10; ++port) {
        Result<TcpListener> l4 = TcpListener::listenLoopback(port, Loopback::kIpv4);
        if (!l4) break;
        v4s.push_back(std::move(*l4));
        if (!v6) continue;
        Result<TcpListener> l6 = TcpListener::listenLoopback(port, Loopback::kIpv6);
        if (!l6) break;
        v6s.push_back(std::move(*l6));
      }
      if (v4s.size() == 10 && (!v6 || v6s.size() == 10)) {
        base = candidate;
        listeners = std::move(address == Loopback::kIpv4 ? v4s : v6s);
        listeners.resize(static_cast<std::size_t>(count));
        return;
      }
    }
  }
};

struct PortCase {
  const char* name;
  Loopback heldOn;
  int held;
  // The port found, counted from the first; nothing when the search fails.
  std::optional<int> expectedOffset;
};

class FindFreePortTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(FindFreePortTest, TakesTheFirstFreeOfTen) {
  const PortCase& c = GetParam();
  if (c.heldOn == Loopback::kIpv6 && !hasIpv6Loopback()) {
    QM_UNAVAILABLE("this machine has no IPv6 loopback");
  }
  HeldPorts ports(c.held, c.heldOn);
  ASSERT_NE(ports.base, 0) << "no ten free ports in a row";
  Result<std::string> got = findFreePort(ports.base);
  if (!c.expectedOffset) {
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().message(), "no free port from " + std::to_string(ports.base) + " to " +
                                         std::to_string(ports.base + 9));
    return;
  }
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, std::to_string(ports.base + *c.expectedOffset));
  // The probe's own listeners are gone: the port can be taken at once on both addresses.
  Result<TcpListener> again = TcpListener::listenLoopback(std::stoi(*got), Loopback::kIpv4);
  EXPECT_TRUE(again) << again.error().message();
  if (hasIpv6Loopback()) {
    Result<TcpListener> again6 = TcpListener::listenLoopback(std::stoi(*got), Loopback::kIpv6);
    EXPECT_TRUE(again6) << again6.error().message();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindFreePortTest,
    ::testing::Values(PortCase{"FirstFree", Loopback::kIpv4, 0, 0},
                      PortCase{"FiveTakenGivesTheSixth", Loopback::kIpv4, 5, 5},
                      PortCase{"NineTakenGivesTheTenth", Loopback::kIpv4, 9, 9},
                      PortCase{"AllTakenFails", Loopback::kIpv4, 10, std::nullopt},
                      PortCase{"OneTakenOnIpv6OnlyGivesTheSecond", Loopback::kIpv6, 1, 1},
                      PortCase{"AllTakenOnIpv6OnlyFails", Loopback::kIpv6, 10, std::nullopt}),
    [](const ::testing::TestParamInfo<PortCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qm
