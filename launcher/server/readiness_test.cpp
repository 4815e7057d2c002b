// Tests of the readiness probe against a loopback server and a process that ends.
#include "launcher/server/readiness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "launcher/platform/network.h"
#include "launcher/testing/http_server.h"
#include "launcher/testing/saved_variable.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using qm::testing::httpAnswer;
using qm::testing::LoopbackHttpServer;
using qm::testing::Reply;
using Clock = std::chrono::steady_clock;

// A server process that runs until told it has ended; its waits take their full time.
class FakeServer final : public platform::Process {
 public:
  Result<platform::ProcessEnd> wait() override { return platform::ProcessEnd{}; }
  bool waitFor(std::chrono::milliseconds timeout) override {
    if (ended) return true;
    std::this_thread::sleep_for(timeout);
    return ended;
  }
  void terminate() override {}
  std::uint64_t id() const override { return 1; }
  std::atomic<bool> ended{false};
};

constexpr ReadinessTiming kShort{.budget = 400ms, .interval = 50ms, .minRequestTime = 200ms};
// For probes that end with a ready answer: a loaded machine may take seconds for a few
// requests, and the probe is left the time for them.
constexpr ReadinessTiming kRoomy{.budget = 30s, .interval = 50ms, .minRequestTime = 200ms};

struct ProbeCase {
  const char* name;
  // The answer to the n-th request (from 0).
  Reply (*answer)(int n);
  Readiness expected;
  int minRequests;
  // A request goes out at most once an interval, so no more than fit into a short budget; a
  // slow machine only sends fewer.
  int maxRequests;
  ReadinessTiming timing;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class WaitForServerTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(WaitForServerTest, Ends) {
  const ProbeCase& c = GetParam();
  std::atomic<int> n{0};
  LoopbackHttpServer http([&](const std::string&) { return c.answer(n++); });
  FakeServer server;
  auto start = Clock::now();
  EXPECT_EQ(waitForServer(http.url(), server, c.timing), c.expected);
  auto took = Clock::now() - start;
  EXPECT_GE(http.requests(), c.minRequests);
  EXPECT_LE(http.requests(), c.maxRequests);
  if (c.expected == Readiness::kTimedOut) {
    EXPECT_GE(took, c.timing.budget);
    // At most a request (given at least its minimum) and an interval past the budget. The
    // margin is for a loaded machine; a probe held up by the launcher's default 60 s budget,
    // or by a request the budget does not bound, still fails here.
    EXPECT_LT(took, c.timing.budget + c.timing.minRequestTime + c.timing.interval + 10s);
  } else {
    // Back at the ready answer, long before the end of the budget.
    EXPECT_LT(took, c.timing.budget / 3);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WaitForServerTest,
    ::testing::Values(
        ProbeCase{"NotFoundIsReadyAtOnce", [](int) { return httpAnswer(404, "Not Found"); },
                  Readiness::kReady, 1, 1, kRoomy},
        ProbeCase{"ContinueRangeUpTo499IsReady", [](int) { return httpAnswer(499, "X"); },
                  Readiness::kReady, 1, 1, kRoomy},
        ProbeCase{
            "ReadyAfterUnavailable",
            [](int n) { return n < 3 ? httpAnswer(503, "Unavailable") : httpAnswer(200, "OK"); },
            Readiness::kReady, 4, 4, kRoomy},
        // Two requests show a retry after the 500; a loaded machine may get no further within
        // the budget.
        ProbeCase{"UnavailableThroughoutTimesOut",
                  [](int) { return httpAnswer(500, "Internal Server Error"); },
                  Readiness::kTimedOut, 2, 9, kShort},
        ProbeCase{"NeverAnsweringIsBoundedByTheBudget",
                  [](int) {
                    return Reply{"", true};
                  },
                  Readiness::kTimedOut, 1, 1, kShort}),
    [](const ::testing::TestParamInfo<ProbeCase>& p) { return std::string(p.param.name); });

std::string closedPortUrl() {
  Result<platform::TcpListener> l = platform::TcpListener::listenLoopback(0);
  EXPECT_TRUE(l);
  return "http://127.0.0.1:" + std::to_string(l ? l->port() : 1);
}

TEST(WaitForServerTest, NothingListeningTimesOut) {
  FakeServer server;
  auto start = Clock::now();
  EXPECT_EQ(waitForServer(closedPortUrl(), server, kShort), Readiness::kTimedOut);
  EXPECT_GE(Clock::now() - start, kShort.budget);
}

TEST(WaitForServerTest, EndsSoonAfterTheServersEnd) {
  FakeServer server;
  Clock::time_point endedAt;
  std::thread ender([&] {
    std::this_thread::sleep_for(200ms);
    endedAt = Clock::now();
    server.ended = true;
  });
  const ReadinessTiming timing{.budget = 30s, .interval = 100ms, .minRequestTime = 1s};
  Readiness got = waitForServer(closedPortUrl(), server, timing);
  auto returnedAt = Clock::now();
  ender.join();
  EXPECT_EQ(got, Readiness::kServerEnded);
  // Within an interval and a refused request of the end; the margin is for a loaded machine,
  // a probe that missed the end runs on for the whole budget.
  EXPECT_LT(returnedAt - endedAt, timing.budget / 3);
}

// The launcher's own server is on loopback: a proxy set for the user's downloads is not asked.
TEST(WaitForServerTest, GoesDirectWhateverTheProxyVariablesSay) {
  qm::testing::SavedVariable upper("HTTP_PROXY"), lower("http_proxy"), all("ALL_PROXY");
  for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY"}) {
    ASSERT_FALSE(platform::setEnv(name, "http://127.0.0.1:9"));
  }
  LoopbackHttpServer http([](const std::string&) { return httpAnswer(200, "OK"); });
  FakeServer server;
  EXPECT_EQ(waitForServer(http.url(), server, kRoomy), Readiness::kReady);
  EXPECT_EQ(http.requests(), 1);
}

TEST(WaitForServerTest, ServerGoneBeforeTheFirstRequestIsNotPolled) {
  LoopbackHttpServer http([](const std::string&) { return httpAnswer(200, "OK"); });
  FakeServer server;
  server.ended = true;
  EXPECT_EQ(waitForServer(http.url(), server, kShort), Readiness::kServerEnded);
  EXPECT_EQ(http.requests(), 0);
}

TEST(WaitForServerTest, RealProcessThatEndsIsNoticed) {
  Result<std::string> self = platform::executablePath();
  ASSERT_TRUE(self);
  // The test program itself, asked to run no test, ends at once.
  platform::ProcessOptions options;
  options.program = *self;
  options.args = {"--gtest_filter=-*"};
  options.output = platform::Output::kNull;
  Result<std::unique_ptr<platform::Process>> child = platform::startProcess(options);
  ASSERT_TRUE(child) << child.error().message();
  auto start = Clock::now();
  const ReadinessTiming timing{.budget = 60s, .interval = 500ms, .minRequestTime = 1s};
  Readiness got = waitForServer(closedPortUrl(), **child, timing);
  EXPECT_EQ(got, Readiness::kServerEnded);
  // The child's start-up may be slow under load or Wine, but not half the budget.
  EXPECT_LT(Clock::now() - start, timing.budget / 2);
}

// The launcher probes with the default timing: a minute's budget, a request every half second
// at most, as the warning says.
TEST(ReadinessTimingTest, TheLaunchersProbeHasAMinuteAndPollsEveryHalfSecond) {
  const ReadinessTiming timing;
  EXPECT_EQ(timing.budget, 60s);
  EXPECT_EQ(timing.interval, 500ms);
  EXPECT_NE(notReadyWarning().find("within 60 seconds"), std::string_view::npos);
}

TEST(ReadinessTextTest, UrlsAndBanner) {
  EXPECT_EQ(applicationUrl("3005"), "http://localhost:3005/app");
  EXPECT_EQ(readinessUrl("3005"), "http://localhost:3005");
  EXPECT_EQ(readinessBanner("http://localhost:3000/app"),
            "\nQuillmoor is running at http://localhost:3000/app\n"
            "If a browser tab did not open automatically, copy the URL above and paste it into "
            "your browser.\n"
            "Close this window to stop the server.\n\n");
}

}  // namespace
}  // namespace qm
