#include "launcher/server/readiness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "launcher/platform/network.h"
#include "launcher/testing/http_server.h"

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
  std::atomic<bool> ended{false};
};

const ReadinessTiming kShort{.budget = 400ms, .interval = 50ms, .minRequestTime = 200ms};

struct ProbeCase {
  const char* name;
  // The answer to the n-th request (from 0).
  Reply (*answer)(int n);
  Readiness expected;
  int minRequests;
  int maxRequests;
};

class WaitForServerTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(WaitForServerTest, Ends) {
  const ProbeCase& c = GetParam();
  std::atomic<int> n{0};
  LoopbackHttpServer http([&](const std::string&) { return c.answer(n++); });
  FakeServer server;
  auto start = Clock::now();
  EXPECT_EQ(waitForServer(http.url(), server, kShort), c.expected);
  auto took = Clock::now() - start;
  EXPECT_GE(http.requests(), c.minRequests);
  EXPECT_LE(http.requests(), c.maxRequests);
  if (c.expected == Readiness::kTimedOut) {
    EXPECT_GE(took, kShort.budget);
  }
  // At most the last request, given at least its minimum, and one interval past the budget.
  EXPECT_LT(took, kShort.budget + kShort.minRequestTime + kShort.interval + 500ms);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WaitForServerTest,
    ::testing::Values(ProbeCase{"NotFoundIsReadyAtOnce",
                                [](int) { return httpAnswer(404, "Not Found"); }, Readiness::kReady,
                                1, 1},
                      ProbeCase{"ContinueRangeUpTo499IsReady",
                                [](int) { return httpAnswer(499, "X"); }, Readiness::kReady, 1, 1},
                      ProbeCase{"ReadyAfterUnavailable",
                                [](int n) {
                                  return n < 3 ? httpAnswer(503, "Unavailable")
                                               : httpAnswer(200, "OK");
                                },
                                Readiness::kReady, 4, 4},
                      ProbeCase{"UnavailableThroughoutTimesOut",
                                [](int) { return httpAnswer(500, "Internal Server Error"); },
                                Readiness::kTimedOut, 4, 9},
                      ProbeCase{"NeverAnsweringIsBoundedByTheBudget",
                                [](int) {
                                  return Reply{"", true};
                                },
                                Readiness::kTimedOut, 1, 1}),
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

TEST(WaitForServerTest, EndsWithinAnIntervalOfTheServersEnd) {
  FakeServer server;
  std::thread ender([&] {
    std::this_thread::sleep_for(200ms);
    server.ended = true;
  });
  auto start = Clock::now();
  Readiness got = waitForServer(closedPortUrl(), server,
                                {.budget = 10s, .interval = 100ms, .minRequestTime = 1s});
  auto took = Clock::now() - start;
  ender.join();
  EXPECT_EQ(got, Readiness::kServerEnded);
  EXPECT_LT(took, 1s);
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
  Readiness got = waitForServer(closedPortUrl(), **child,
                                {.budget = 20s, .interval = 500ms, .minRequestTime = 1s});
  EXPECT_EQ(got, Readiness::kServerEnded);
  EXPECT_LT(Clock::now() - start, 10s);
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
