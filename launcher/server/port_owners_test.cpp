// Tests of the check of the server port's listeners: what is held, and when and how it warns.
#include "launcher/server/port_owners.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace qm {
namespace {

using platform::ListenerAddress;
using platform::Loopback;
using platform::PortListener;

// With pid 0 and empty names there is nothing known of the process, so a warning would show the
// address without parentheses.
PortListener own(ListenerAddress address) { return PortListener{address, false, 0, "", ""}; }

// Only the user is known, which gives "[::1]:3000 (user nobody)" in the warning for the IPv6
// loopback.
PortListener nobodys(ListenerAddress address) {
  return PortListener{address, true, 0, "", "nobody"};
}

struct OwnerCase {
  const char* name;
  // What the first and the second listing give; nothing: the listing fails.
  std::optional<std::vector<PortListener>> before;
  // Stands for the listing made after the holds, the only one the warning is drawn from.
  std::optional<std::vector<PortListener>> after;
  // The addresses expected to be asked for, in order; checkPortOwners() tries IPv4 before IPv6.
  std::vector<Loopback> held;
  std::optional<std::string> warning;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }

class CheckPortOwnersTest : public ::testing::TestWithParam<OwnerCase> {};

// Runs the check once per case with holding on, and every hold asked for is granted. What was
// asked and what was kept must therefore agree in number.
TEST_P(CheckPortOwnersTest, HoldsWhatNoListenerCoversAndWarnsOfAnotherUsers) {
  const OwnerCase& c = GetParam();
  int listings = 0;
  std::vector<Loopback> asked;
  PortOwnerCalls calls{
      .listeners = [&](int port) -> Result<std::vector<PortListener>> {
        EXPECT_EQ(port, 3000);
        // The counter picks the answer: the first call gets `before`, any later one `after`. Both
        // are members of the same constant case, so the reference binds without a copy.
        const std::optional<std::vector<PortListener>>& list = listings++ == 0 ? c.before : c.after;
        // When the first listing fails, the check returns at once, so no hold is asked for and the
        // second listing is never reached.
        if (!list) return fail(Error::make("no list here"));
        return *list;
      },
      .hold = [&](int port, Loopback address) -> Result<platform::TcpListener> {
        EXPECT_EQ(port, 3000);
        asked.push_back(address);
        // An empty listener is enough, as the check only stores it; no real port is bound by these
        // cases.
        return platform::TcpListener();
      },
  };
  PortOwners found = checkPortOwners(3000, true, calls);
  // Compares the addresses themselves and their order, which the size of `held` cannot show.
  EXPECT_EQ(asked, c.held);
  EXPECT_EQ(found.held.size(), c.held.size());
  EXPECT_EQ(found.warning, c.warning);
}

constexpr const char* kNobodyOnIpv6 =
    "Warning: another user's program listens on [::1]:3000 (user nobody), where a browser may go "
    "for http://localhost:3000/app, so the browser was not opened.\n"
    "Open http://127.0.0.1:3000/app instead, which reaches this server, or end that program and "
    "start again.\n";

// Shared as the usual starting point: IPv4 is covered by this user and IPv6 by nobody, so exactly
// one hold, on IPv6, is due.
const std::vector<PortListener> kServerOnIpv4{own(ListenerAddress::kIpv4Loopback)};

// An address is held when nobody covers it and this user covers the other. For a server on IPv4,
// the IPv4 turn is skipped as covered and the IPv6 turn holds. With only another user's listener
// on IPv6, the IPv4 turn fails the second condition and the IPv6 turn the first, so nothing is
// held. Where another user appears only in the second listing, the hold is still asked for and the
// warning given as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckPortOwnersTest,
    ::testing::Values(
        OwnerCase{"ServerOnIpv4HoldsIpv6", kServerOnIpv4, kServerOnIpv4, {Loopback::kIpv6}, {}},
        OwnerCase{"ServerOnIpv6HoldsIpv4",
                  std::vector{own(ListenerAddress::kIpv6Loopback)},
                  std::vector{own(ListenerAddress::kIpv6Loopback)},
                  {Loopback::kIpv4},
                  {}},
        OwnerCase{"ServerOnIpv4WildcardHoldsIpv6",
                  std::vector{own(ListenerAddress::kIpv4Any)},
                  std::vector{own(ListenerAddress::kIpv4Any)},
                  {Loopback::kIpv6},
                  {}},
        // A dual-stack wildcard listener takes both loopback addresses' connections.
        OwnerCase{"ServerOnIpv6WildcardHoldsNothing",
                  std::vector{own(ListenerAddress::kIpv6Any)},
                  std::vector{own(ListenerAddress::kIpv6Any)},
                  {},
                  {}},
        OwnerCase{"AnotherUserOnIpv6IsWarnedOf",
                  std::vector{own(ListenerAddress::kIpv4Loopback),
                              nobodys(ListenerAddress::kIpv6Loopback)},
                  std::vector{own(ListenerAddress::kIpv4Loopback),
                              nobodys(ListenerAddress::kIpv6Loopback)},
                  {},
                  kNobodyOnIpv6},
        OwnerCase{"AnotherUserComingBeforeTheHoldIsWarnedOf",
                  kServerOnIpv4,
                  std::vector{own(ListenerAddress::kIpv4Loopback),
                              nobodys(ListenerAddress::kIpv6Loopback)},
                  {Loopback::kIpv6},
                  kNobodyOnIpv6},
        OwnerCase{"NoListWarnsOfNothingAndHoldsNothing", std::nullopt, std::nullopt, {}, {}},
        // The probe was answered by another user's listener before the server listened: the
        // address is the server's to take.
        OwnerCase{"WithoutTheServersListenerHoldsNothing",
                  std::vector{nobodys(ListenerAddress::kIpv6Loopback)},
                  std::vector{nobodys(ListenerAddress::kIpv6Loopback)},
                  {},
                  "Warning: another user's program listens on [::1]:3000 (user nobody), where a "
                  "browser may go for http://localhost:3000/app, so the browser was not "
                  "opened.\nOpen http://127.0.0.1:3000/app instead, which reaches this server, or "
                  "end that program and start again.\n"},
        OwnerCase{
            "ThisUsersOtherProgramIsNoWarning",
            std::vector{own(ListenerAddress::kIpv4Loopback), own(ListenerAddress::kIpv6Loopback)},
            std::vector{own(ListenerAddress::kIpv4Loopback), own(ListenerAddress::kIpv6Loopback)},
            {},
            {}}),
    [](const ::testing::TestParamInfo<OwnerCase>& p) { return std::string(p.param.name); });

// The listing is one that would lead to a hold on IPv6 if holding were on, so only the `false`
// argument prevents it.
TEST(CheckPortOwnersTest, WithoutHoldingAsksForNoHold) {
  PortOwnerCalls calls{
      .listeners = [](int) -> Result<std::vector<PortListener>> { return kServerOnIpv4; },
      .hold = [](int, Loopback) -> Result<platform::TcpListener> {
        // Marks the test as failed without leaving the lambda, which must still return a result.
        ADD_FAILURE() << "held";
        return platform::TcpListener();
      },
  };
  PortOwners found = checkPortOwners(3000, false, calls);
  EXPECT_TRUE(found.held.empty());
  EXPECT_FALSE(found.warning);
}

// A refusal is skipped without a message, and the check goes on to the second listing. That shows
// only this user's listener, so there is no warning either.
TEST(CheckPortOwnersTest, AHoldRefusedIsNoFailure) {
  PortOwnerCalls calls{
      .listeners = [](int) -> Result<std::vector<PortListener>> { return kServerOnIpv4; },
      .hold = [](int, Loopback) -> Result<platform::TcpListener> {
        return fail(Error::make("bind [::1]:3000: Address already in use"));
      },
  };
  PortOwners found = checkPortOwners(3000, true, calls);
  EXPECT_TRUE(found.held.empty());
  EXPECT_FALSE(found.warning);
}

TEST(OtherUsersListenerWarningTest, NamesEveryAddressWithWhatIsKnownOfItsProcess) {
  const std::vector<PortListener> theirs{
      {ListenerAddress::kIpv4Loopback, true, 4242, "node.exe", "HOST\\bob"},
      {ListenerAddress::kIpv4Any, true, 8, "", ""}};
  EXPECT_EQ(otherUsersListenerWarning(3005, theirs, {own(ListenerAddress::kIpv6Loopback)}),
            "Warning: another user's program listens on 127.0.0.1:3005 (node.exe, process 4242, "
            "user HOST\\bob) and on 0.0.0.0:3005 (process 8), where a browser may go for "
            "http://localhost:3005/app, so the browser was not opened.\n"
            "Open http://[::1]:3005/app instead, which reaches this server, or end that program "
            "and start again.\n");
}

}  // namespace
}  // namespace qm
