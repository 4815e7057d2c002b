// Tests of a start's Holdings: every way out lets go of the install lock, the running record and
// the console's mode, once.
#include "launcher/main/holdings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "launcher/base/path.h"
#include "launcher/environment/install_layout.h"
#include "launcher/main/record_wait.h"
#include "launcher/platform/ending.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"
#include "launcher/testing/temp_dir.h"

namespace qm {
namespace {

// A start's files in a folder of the case's own, with the console mode calls counted.
class HoldingsTest : public ::testing::Test {
 protected:
  ConsoleModeCalls countedConsole() {
    return ConsoleModeCalls{[this] { ++suspended; }, [this] { ++restored; }};
  }

  // Everything a start holds once its server runs, but the watcher.
  void holdEverything(Holdings& holdings) {
    ASSERT_FALSE(holdings.sendToRunningLauncher());
    holdings.publishUrl("3004");
    Result<platform::FileLock> lock = platform::FileLock::acquire(layout.installLock);
    ASSERT_TRUE(lock) << lock.error().message();
    holdings.holdInstallLock(std::move(*lock));
    holdings.suspendConsoleMode();
    ASSERT_TRUE(recordHeld());
    ASSERT_TRUE(installLockHeld());
  }

  bool recordHeld() {
    return lookAtRecord(layout.runningRecord).state != RecordLook::State::kTaken;
  }

  bool installLockHeld() {
    Result<std::optional<platform::FileLock>> other =
        platform::FileLock::tryAcquire(layout.installLock);
    return !other || !other->has_value();
  }

  qm::testing::TempDir dir;
  InstallLayout layout = InstallLayout::at(dir.path());
  std::atomic<int> suspended{0};
  std::atomic<int> restored{0};
};

struct WayOut {
  const char* name;
  /// Ends the holdings' life as that way out does; what is left of them is destroyed after it.
  std::function<void(std::optional<Holdings>& holdings)> take;
};

class HoldingsWayOutTest : public HoldingsTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(HoldingsWayOutTest, LetsGoOfEverythingOnce) {
  std::optional<Holdings> holdings;
  holdings.emplace(layout.runningRecord, countedConsole());
  holdEverything(*holdings);
  GetParam().take(holdings);
  EXPECT_FALSE(recordHeld());
  EXPECT_FALSE(installLockHeld());
  EXPECT_EQ(restored, 1);
  // Another way out after this one finds nothing left to do.
  if (holdings) holdings->release();
  platform::runEndingRelease();
  holdings.reset();
  EXPECT_FALSE(recordHeld());
  EXPECT_FALSE(installLockHeld());
  EXPECT_EQ(suspended, 1);
  EXPECT_EQ(restored, 1);
}

INSTANTIATE_TEST_SUITE_P(
    EveryWayOut, HoldingsWayOutTest,
    ::testing::Values(
        // main's return: the destructor alone.
        WayOut{"Destructor", [](std::optional<Holdings>& holdings) { holdings.reset(); }},
        // The watcher's exit.
        WayOut{"Release", [](std::optional<Holdings>& holdings) { holdings->release(); }},
        // The console control handler, the crash filter, the terminate handler.
        WayOut{"EndingRelease", [](std::optional<Holdings>&) { platform::runEndingRelease(); }},
        // The same, from a thread of its own.
        WayOut{"EndingReleaseFromAnotherThread",
               [](std::optional<Holdings>&) { std::thread(platform::runEndingRelease).join(); }}),
    [](const ::testing::TestParamInfo<WayOut>& p) { return std::string(p.param.name); });

// The install lock goes once the server listens; the record stays until the end.
TEST_F(HoldingsTest, TheInstallLockGoesBeforeTheRest) {
  Holdings holdings(layout.runningRecord, countedConsole());
  holdEverything(holdings);
  holdings.releaseInstallLock();
  EXPECT_FALSE(installLockHeld());
  EXPECT_TRUE(recordHeld());
  EXPECT_EQ(restored, 0);
}

// The ways out that end the process at once, each in a child process of its own: the console's
// mode is put back before the process ends.
TEST(HoldingsDeathTest, TerminateAndAnUncaughtExceptionPutTheConsoleModeBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The record is never claimed here, so its folder is never made: a "threadsafe" child runs
  // the case from its start and dies without destructors, so a folder made for it would stay.
  const std::string record =
      InstallLayout::at(
          joinPath({platform::tempDirectory(), "qm-holdings-never-made"}, platform::pathStyle()))
          .runningRecord;
  auto saysRestored = [] {
    std::fputs("console mode put back\n", stderr);
    std::fflush(stderr);
  };
  EXPECT_DEATH(
      {
        platform::installEndingHandlers();
        Holdings holdings(record, ConsoleModeCalls{[] {}, saysRestored});
        holdings.suspendConsoleMode();
        std::terminate();
      },
      "console mode put back");
  EXPECT_DEATH(
      {
        platform::installEndingHandlers();
        Holdings holdings(record, ConsoleModeCalls{[] {}, saysRestored});
        holdings.suspendConsoleMode();
        // An exception that leaves a thread's function ends the process through std::terminate
        // (one thrown here would be caught by the death test itself).
        std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
      },
      "console mode put back");
}

}  // namespace
}  // namespace qm
