// Tests of the retry rule for steps another program's hold refuses, on a clock of the test's.
#include "launcher/provision/patience.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::provision {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A step refused while the clock is before `releasedAt`, then ending with `then`; the clock
// moves only by the sleeps it is given.
class PatienceTest : public ::testing::Test {
 protected:
  Patience fresh() {
    return Patience([this](std::string_view text) { said.emplace_back(text); },
                    [this] { return std::chrono::steady_clock::time_point{} + now; },
                    [this](std::chrono::milliseconds d) {
                      sleeps.push_back(d);
                      now += d;
                    });
  }

  Error stepHeldUntil(std::chrono::milliseconds releasedAt, Error then = {}) {
    return patience.run([&, releasedAt]() -> Error {
      ++attempts;
      if (now < releasedAt) return Error::make("rename a to b: in use", ErrorKind::kInUse);
      return then;
    });
  }

  Patience patience = fresh();
  std::chrono::milliseconds now{0};
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::string> said;
  int attempts = 0;
};

TEST_F(PatienceTest, WaitsOutHoldsWithinTheBound) {
  struct Case {
    std::chrono::milliseconds heldFor;
    std::size_t notices;
  };
  const Case cases[] = {{0ms, 0},    {40ms, 0},     {1500ms, 0},
                        {5000ms, 1}, {30'000ms, 1}, {34'999ms, 1}};
  for (const Case& c : cases) {
    now = 0ms;
    said.clear();
    patience = fresh();
    EXPECT_FALSE(stepHeldUntil(c.heldFor)) << c.heldFor.count();
    EXPECT_GE(now, c.heldFor);
    EXPECT_EQ(said.size(), c.notices) << c.heldFor.count();
  }
}

TEST_F(PatienceTest, WaitsGrowFromFiftyMillisecondsToOneSecond) {
  EXPECT_FALSE(stepHeldUntil(4000ms));
  EXPECT_THAT(sleeps, ElementsAre(50ms, 100ms, 200ms, 400ms, 800ms, 1000ms, 1000ms, 1000ms));
  EXPECT_THAT(said, ElementsAre(std::string(kHeldFilesNotice)));
}

TEST_F(PatienceTest, AHoldBeyondTheBoundEndsInItsErrorAtTheBound) {
  Error e = stepHeldUntil(10min);
  EXPECT_EQ(e.kind(), ErrorKind::kInUse);
  EXPECT_EQ(e.message(), "rename a to b: in use");
  // The bound the user is told of.
  EXPECT_EQ(now, 35s);
  EXPECT_EQ(said.size(), 1u);
}

TEST_F(PatienceTest, OtherErrorsAreNotTriedAgain) {
  Error e = stepHeldUntil(0ms, Error::make("rename a to b: disk full"));
  EXPECT_EQ(e.message(), "rename a to b: disk full");
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(sleeps.empty());
  // A refusal that turns into another error ends there too.
  attempts = 0;
  e = stepHeldUntil(3000ms, Error::make("rename a to b: not found", ErrorKind::kNotExist));
  EXPECT_EQ(e.kind(), ErrorKind::kNotExist);
  EXPECT_EQ(said.size(), 1u);
}

TEST_F(PatienceTest, StepsOfOneProvisioningShareTheBoundAndTheNotice) {
  EXPECT_FALSE(stepHeldUntil(20s));
  const std::chrono::milliseconds second = now + 10min;
  EXPECT_EQ(stepHeldUntil(second).kind(), ErrorKind::kInUse);
  EXPECT_EQ(now, 35s);
  EXPECT_EQ(said.size(), 1u);
}

}  // namespace
}  // namespace qm::provision
