#include "launcher/environment/port.h"

#include <gtest/gtest.h>

#include <vector>

#include "launcher/platform/network.h"

namespace qm {
namespace {

using platform::TcpListener;

// Listeners on the first `count` of ten ports from a base where all ten were free a moment ago.
struct HeldPorts {
  int base = 0;
  std::vector<TcpListener> listeners;

  explicit HeldPorts(int count) {
    for (int candidate = 41000; candidate < 60000; candidate += 10) {
      std::vector<TcpListener> all;
      for (int port = candidate; port < candidate + 10; ++port) {
        Result<TcpListener> l = TcpListener::listenLoopback(port);
        if (!l) break;
        all.push_back(std::move(*l));
      }
      if (all.size() == 10) {
        base = candidate;
        all.resize(static_cast<std::size_t>(count));
        listeners = std::move(all);
        return;
      }
    }
  }
};

struct PortCase {
  const char* name;
  int held;
  int expectedOffset;
};

class FindFreePortTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(FindFreePortTest, TakesTheFirstFreeOfTen) {
  HeldPorts ports(GetParam().held);
  ASSERT_NE(ports.base, 0) << "no ten free ports in a row";
  std::string got = findFreePort(ports.base);
  EXPECT_EQ(got, std::to_string(ports.base + GetParam().expectedOffset));
  if (GetParam().held < 10) {
    // The probe's own listener is gone: the port can be taken at once.
    Result<TcpListener> again = TcpListener::listenLoopback(std::stoi(got));
    EXPECT_TRUE(again) << again.error().message();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FindFreePortTest,
                         ::testing::Values(PortCase{"FirstFree", 0, 0},
                                           PortCase{"FiveTakenGivesTheSixth", 5, 5},
                                           PortCase{"NineTakenGivesTheTenth", 9, 9},
                                           PortCase{"AllTakenGivesTheFirst", 10, 0}),
                         [](const ::testing::TestParamInfo<PortCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace qm
