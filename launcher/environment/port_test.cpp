// Tests of port selection.
#include "launcher/environment/port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "launcher/platform/host.h"
#include "launcher/platform/network.h"
#include "launcher/testing/unavailable.h"

namespace qm {
namespace {

using platform::Loopback;
using platform::TcpListener;

// Port 0 lets the system pick a free port, so a port in use cannot make this bind fail. Only
// kAddressUnavailable counts as having no IPv6 loopback, the same kind that findFreePort passes
// over on ::1; after another failure the tests still expect ::1 to work.
bool hasIpv6Loopback() {
  Result<TcpListener> probe = TcpListener::listenLoopback(0, Loopback::kIpv6);
  return probe || probe.error().kind() != ErrorKind::kAddressUnavailable;
}

// The error's sentence on ports in use, as each system's user reads it.
std::string heldPortsSentence() {
  // Both texts are spelled out here instead of being taken from platform::boundSocketsSentence(),
  // so a change of wording there has to be repeated here. The leading space matches the one
  // findFreePort puts between the full stop and the sentence.
  if (platform::pathStyle() == PathStyle::kWindows) {
    return " A program can also hold a port without listening on it, which netstat -ano does not "
           "show: netstat -anoq lists such ports as BOUND, with the ID of the process that holds "
           "them.";
  }
  return " A program can also hold a port without listening on it, which lists of listening "
         "ports do not show: on Linux 6.8 or later, ss -tanB (iproute2 6.8 or later) lists such "
         "sockets, and no older listing shows them.";
}

// The error's sentence when the system refused ports.
constexpr const char* kReservedSentence =
    " The system reserves some of these ports and refuses them to this program (on Windows, "
    "netsh interface ipv4 show excludedportrange protocol=tcp lists the reserved ranges).";

// Listeners on `address` for the first `count` of ten ports from a base where all ten were
// free on both loopback addresses a moment ago.
struct HeldPorts {
  // Stays 0 when no run of ten free ports was found, which the test checks before it uses the
  // ports.
  int base = 0;
  std::vector<TcpListener> listeners;

  // Tries runs of ten from 41000 up to 59990 and opens all ten ports on both addresses before it
  // settles on one. A port that some other program held on either address would otherwise shift
  // the offset the case expects.
  HeldPorts(int count, Loopback address) {
    const bool v6 = hasIpv6Loopback();
    for (int candidate = 41000; candidate < 60000; candidate += 10) {
      std::vector<TcpListener> v4s, v6s;
      for (int port = candidate; port < candidate + 10; ++port) {
        Result<TcpListener> l4 = TcpListener::listenLoopback(port, Loopback::kIpv4);
        // Leaving early keeps the vector short of ten, so the size check below turns the run down.
        // The listeners opened so far close at the end of this pass, before the next run is tried.
        if (!l4) break;
        v4s.push_back(std::move(*l4));
        if (!v6) continue;
        Result<TcpListener> l6 = TcpListener::listenLoopback(port, Loopback::kIpv6);
        if (!l6) break;
        v6s.push_back(std::move(*l6));
      }
      // Without an IPv6 loopback v6s stays empty, so only the IPv4 count can decide.
      if (v4s.size() == 10 && (!v6 || v6s.size() == 10)) {
        base = candidate;
        listeners = std::move(address == Loopback::kIpv4 ? v4s : v6s);
        // Closes the listeners past the first `count`: with 5, base to base + 4 stay held and base
        // + 5 is free again. With 0 all ten are closed.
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
  // Has to outlive the search below, since its listeners are what make the ports taken.
  HeldPorts ports(c.held, c.heldOn);
  ASSERT_NE(ports.base, 0) << "no ten free ports in a row";
  // Uses the default probe, so this runs against real sockets.
  Result<std::string> got = findFreePort(ports.base);
  if (!c.expectedOffset) {
    ASSERT_FALSE(got) << *got;
    // The held listeners make the binds fail with a kind other than kForbidden, so the sentence on
    // held ports follows and the one on reserved ports does not.
    EXPECT_EQ(got.error().message(), "no free port from " + std::to_string(ports.base) + " to " +
                                         std::to_string(ports.base + 9) + "." +
                                         heldPortsSentence());
    return;
  }
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, std::to_string(ports.base + *c.expectedOffset));
  // The probe's own listeners are gone: the port can be taken at once on both addresses.
  Result<TcpListener> again = TcpListener::listenLoopback(std::stoi(*got), Loopback::kIpv4);
  EXPECT_TRUE(again) << again.error().message();
  if (hasIpv6Loopback()) {
    // The IPv4 listener above is still open here, so the port is held on both addresses together.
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

// What Wine's Linux rules cannot produce: a port that binds on both loopback addresses while
// another program answers on it (a Windows listener on the wildcard address), and binds that
// the system forbids. `answering` and `refusal` are keyed by the offset from the first port.
struct ProbeCase {
  const char* name;
  std::vector<std::pair<int, Loopback>> answering;
  // A refusal applies to both addresses, because the fake listen ignores which one it is given.
  std::vector<std::pair<int, ErrorKind>> refusals;
  std::optional<int> expectedOffset;
  // The two flags are read only when expectedOffset is empty, so rows that find a port leave them
  // out.
  bool heldSentence = false;
  bool reservedSentence = false;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class PortProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(PortProbeTest, CountsAnsweredAndForbiddenPortsAsTaken) {
  const ProbeCase& c = GetParam();
  // The expected message below spells out 3000 and 3009, so it has to change along with this
  // value.
  constexpr int kFirst = 3000;
  std::vector<std::pair<int, Loopback>> asked;
  PortProbe probe{
      .listen = [&c](int port, Loopback) -> Error {
        for (const auto& [offset, kind] : c.refusals) {
          if (kFirst + offset == port) return Error::make("bind refused", kind);
        }
        // An empty Error means the bind passed, which leads the search on to ask `answers`.
        return {};
      },
      .answers =
          [&c, &asked](int port, Loopback address) {
            // Kept as an offset so that it compares directly with expectedOffset. A port that
            // answers on IPv4 is recorded once, since the search then does not ask about ::1.
            asked.emplace_back(port - kFirst, address);
            for (const auto& [offset, where] : c.answering) {
              if (kFirst + offset == port && where == address) return true;
            }
            return false;
          },
  };
  Result<std::string> got = findFreePort(kFirst, probe);
  if (!c.expectedOffset) {
    ASSERT_FALSE(got) << *got;
    std::string expected = "no free port from 3000 to 3009";
    // The full stop comes only with a sentence after it: when every port was turned down for
    // answering, the message ends at "3009".
    if (c.heldSentence || c.reservedSentence) expected += ".";
    if (c.heldSentence) expected += heldPortsSentence();
    if (c.reservedSentence) expected += kReservedSentence;
    EXPECT_EQ(got.error().message(), expected);
    return;
  }
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, std::to_string(kFirst + *c.expectedOffset));
  // The found port was asked on both addresses.
  EXPECT_NE(std::find(asked.begin(), asked.end(), std::pair{*c.expectedOffset, Loopback::kIpv4}),
            asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), std::pair{*c.expectedOffset, Loopback::kIpv6}),
            asked.end());
}

// Offsets 0 to 9 cover every candidate of a search, so it must fail. Entry i has offset i, which
// lets a case change one port by its index.
std::vector<std::pair<int, ErrorKind>> allTen(ErrorKind kind) {
  std::vector<std::pair<int, ErrorKind>> out;
  for (int i = 0; i < 10; ++i) out.emplace_back(i, kind);
  return out;
}

// In the first row 3000 and 3001 bind but answer, so "3002" is found. When all ten answer, no bind
// was refused and neither sentence is expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortProbeTest,
    ::testing::Values(
        ProbeCase{"AnsweredOnIpv4IsTaken", {{0, Loopback::kIpv4}, {1, Loopback::kIpv4}}, {}, 2},
        ProbeCase{"AnsweredOnIpv6IsTaken", {{0, Loopback::kIpv6}}, {}, 1},
        ProbeCase{"NothingAnswersGivesTheFirst", {}, {}, 0},
        ProbeCase{"AllAnsweredFailsWithoutASentence",
                  {{0, Loopback::kIpv4},
                   {1, Loopback::kIpv4},
                   {2, Loopback::kIpv4},
                   {3, Loopback::kIpv4},
                   {4, Loopback::kIpv4},
                   {5, Loopback::kIpv4},
                   {6, Loopback::kIpv4},
                   {7, Loopback::kIpv4},
                   {8, Loopback::kIpv6},
                   {9, Loopback::kIpv6}},
                  {},
                  std::nullopt},
        ProbeCase{"ForbiddenIsSkipped", {}, {{0, ErrorKind::kForbidden}}, 1},
        ProbeCase{"AllForbiddenSaysTheSystemReservesThem",
                  {},
                  allTen(ErrorKind::kForbidden),
                  std::nullopt,
                  false,
                  true},
        ProbeCase{"OneForbiddenAmongPortsInUseSaysBoth",
                  {},
                  [] {
                    auto r = allTen(ErrorKind::kOther);
                    // Port 3004 is refused as forbidden and the other nine as kOther, so both
                    // reasons are noted and both sentences follow, the one on held ports first.
                    r[4].second = ErrorKind::kForbidden;
                    return r;
                  }(),
                  std::nullopt,
                  true,
                  true},
        ProbeCase{"AllInUseSaysAPortCanBeHeldWithoutListening",
                  {},
                  allTen(ErrorKind::kOther),
                  std::nullopt,
                  true,
                  false}),
    [](const ::testing::TestParamInfo<ProbeCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qm
