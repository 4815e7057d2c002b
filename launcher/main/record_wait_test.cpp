// Tests of the look at the running record beside a holder of this process's, and of the wait
// beside that holder on clocks of the test's.
#include "launcher/main/record_wait.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/main/running_record_text.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/process.h"
#include "launcher/testing/temp_dir.h"
#include "launcher/testing/unavailable.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// The record's name in an install directory.
const std::string kRunningRecordName = ".quillmoor.running";
using State = RecordLook::State;

// Some moment of 2026 on the wall clock, in whole milliseconds.
const system_clock::time_point kWall{milliseconds(1'790'000'000'123)};

std::string record(const char* port, system_clock::time_point written = kWall) {
  return formatRunningRecord(RunningUrl{port, written});
}

// How the test lays out the record before the look.
enum class Setup {
  kNoFile,
  kFile,           // written, nobody holding it
  kHeld,           // held by another lock of this process, which wrote the text
  kFolder,         // a folder in its place
  kMissingParent,  // in a folder that does not exist
};

struct LookCase {
  const char* name;
  Setup setup;
  std::string text;
  State expected;
  const char* port = nullptr;  // with kRunningAt
  // With kTaken, the server a killed launcher left named; with kRunningAt, the holder's.
  std::optional<platform::ProcessIdentity> server = std::nullopt;
};

const platform::ProcessIdentity kServer{4242, 133'790'000'000'000'000};

std::string recordWithServer(const char* port) {
  return formatRunningRecord(RunningUrl{port, kWall, kServer});
}

class LookAtRecordTest : public ::testing::TestWithParam<LookCase> {};

TEST_P(LookAtRecordTest, FindsWhatTheHolderLeft) {
  const LookCase& c = GetParam();
  testing::TempDir dir;
  std::string path = dir.join(kRunningRecordName);
  std::optional<platform::FileLock> holder;
  switch (c.setup) {
    case Setup::kNoFile:
      break;
    case Setup::kFile:
      dir.write(kRunningRecordName, c.text);
      break;
    case Setup::kHeld: {
      Result<std::optional<platform::FileLock>> lock =
          platform::FileLock::tryAcquire(path, platform::FileLock::Range::kPastText);
      ASSERT_TRUE(lock && *lock);
      holder = std::move(*lock);
      ASSERT_FALSE(holder->rewrite(c.text));
      break;
    }
    case Setup::kFolder:
      ASSERT_FALSE(platform::createDirectories(path, 0755));
      break;
    case Setup::kMissingParent:
      path = dir.join("absent/" + std::string(kRunningRecordName));
      break;
  }
  RecordLook look = lookAtRecord(path);
  ASSERT_EQ(look.state, c.expected) << look.error.message();
  EXPECT_EQ(look.lock.has_value(), c.expected == State::kTaken);
  if (c.expected == State::kRunningAt) {
    ASSERT_TRUE(look.url);
    EXPECT_EQ(look.url->portText, c.port);
    EXPECT_EQ(look.url->written, kWall);
    EXPECT_EQ(look.url->server, c.server);
  } else {
    EXPECT_FALSE(look.url) << look.url->portText;
  }
  if (c.expected == State::kUnavailable) {
    EXPECT_NE(look.error.message().find(path), std::string::npos) << look.error.message();
  }
  EXPECT_EQ(look.left, c.expected == State::kTaken ? c.server : std::nullopt);
  if (c.expected == State::kTaken) {
    // Rid of what was left, and now this look's: another one finds it held.
    Result<std::string> text = platform::readFile(path);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "\n");
    EXPECT_EQ(lookAtRecord(path).state, State::kRunningNoUrlYet);
  }
  if (holder) {
    // The holder's text is left as it was.
    Result<std::string> text = platform::readFile(path);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Records, LookAtRecordTest,
    ::testing::Values(
        LookCase{"free_never_made", Setup::kNoFile, "", State::kTaken},
        LookCase{"free_left_by_a_killed_launcher", Setup::kFile, record("3001"), State::kTaken},
        LookCase{"free_left_with_its_server", Setup::kFile, recordWithServer("3001"), State::kTaken,
                 nullptr, kServer},
        LookCase{"free_left_with_a_server_cut_short", Setup::kFile, record("3001") + "4242\n",
                 State::kTaken},
        LookCase{"locked_with_a_url", Setup::kHeld, record("3004"), State::kRunningAt, "3004"},
        LookCase{"locked_with_its_server", Setup::kHeld, recordWithServer("3004"),
                 State::kRunningAt, "3004", kServer},
        LookCase{"locked_without_a_url_yet", Setup::kHeld, "", State::kRunningNoUrlYet},
        LookCase{"locked_half_written", Setup::kHeld, "http://localhost:3004/app\n17",
                 State::kRunningNoUrlYet},
        // Longer than any record: not read as one, whatever it begins with.
        LookCase{"locked_unreadable_too_long", Setup::kHeld, record("3004") + std::string(200, ' '),
                 State::kRunningNoUrlYet},
        LookCase{"locked_not_a_record", Setup::kHeld, "{\"port\": 3004}\n",
                 State::kRunningNoUrlYet},
        LookCase{"a_folder_in_its_place", Setup::kFolder, "", State::kUnavailable},
        LookCase{"cannot_be_made", Setup::kMissingParent, "", State::kUnavailable}),
    [](const ::testing::TestParamInfo<LookCase>& p) { return std::string(p.param.name); });

// The wait beside a holder of this process's, on clocks that move only by the wait's sleeps.
// `onSleep` plays the holder's part, told how long the wait has lasted.
class ClaimRunningRecordTest : public ::testing::Test {
 protected:
  RecordWait fake() {
    RecordWait wait;
    wait.answers = [this](const std::string& url, milliseconds timeout) {
      requests.push_back(url);
      timeouts.push_back(timeout);
      return answers(static_cast<int>(requests.size()));
    };
    wait.wallNow = [this] { return kWall + elapsed; };
    wait.steadyNow = [this] { return std::chrono::steady_clock::time_point{} + elapsed; };
    wait.sleep = [this](milliseconds pause) {
      elapsed += pause;
      if (onSleep) onSleep(elapsed);
    };
    wait.announceWait = [this] { ++announced; };
    return wait;
  }

  void hold() {
    Result<std::optional<platform::FileLock>> lock =
        platform::FileLock::tryAcquire(path, platform::FileLock::Range::kPastText);
    ASSERT_TRUE(lock && *lock);
    holder = std::move(*lock);
  }

  void holderWrites(const std::string& text) { ASSERT_FALSE(holder->rewrite(text)); }

  testing::TempDir dir;
  std::string path = dir.join(kRunningRecordName);
  std::optional<platform::FileLock> holder;
  std::function<bool(int request)> answers = [](int) { return false; };
  std::function<void(milliseconds)> onSleep;
  milliseconds elapsed{0};
  std::vector<std::string> requests;
  std::vector<milliseconds> timeouts;
  int announced = 0;
};

TEST_F(ClaimRunningRecordTest, WaitsOutAHolderWithoutAUrlThenSendsToTheUrlItWrites) {
  hold();
  onSleep = [this](milliseconds now) {
    if (now == 3s) holderWrites(record("3002", kWall + now));
  };
  answers = [](int request) { return request == 3; };
  RecordClaim claim = claimRunningRecord(path, fake());
  ASSERT_TRUE(claim.elsewhere);
  EXPECT_EQ(claim.elsewhere->applicationUrl, "http://localhost:3002/app");
  EXPECT_TRUE(claim.elsewhere->answered);
  EXPECT_FALSE(claim.record);
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(requests, std::vector<std::string>(3, "http://localhost:3002"));
  EXPECT_EQ(elapsed, 4s);
}

TEST_F(ClaimRunningRecordTest, GoesOnHoldingTheRecordWhenTheHolderEndsMeanwhile) {
  hold();
  holderWrites("http://localhost:30");
  onSleep = [this](milliseconds now) {
    if (now == 2s) holder.reset();
  };
  RecordClaim claim = claimRunningRecord(path, fake());
  EXPECT_FALSE(claim.elsewhere);
  ASSERT_TRUE(claim.record);
  EXPECT_EQ(announced, 1);
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(lookAtRecord(path).state, State::kRunningNoUrlYet);
}

TEST_F(ClaimRunningRecordTest, ARecordThatCannotBeMadeLetsTheStartGoOnAtOnce) {
  path = dir.join("absent/" + std::string(kRunningRecordName));
  RecordClaim claim = claimRunningRecord(path, fake());
  EXPECT_FALSE(claim.elsewhere);
  EXPECT_FALSE(claim.record);
  EXPECT_EQ(elapsed, 0s);
  EXPECT_EQ(announced, 0);
}

// The suite's set-up makes a file of another user's where it runs as root.
TEST_F(ClaimRunningRecordTest, AnotherUsersRecordLetsTheStartGoOnAtOnceAndStaysAsItIs) {
  const std::optional<std::string> foreign = platform::getEnv("QM_FOREIGN_FILE");
  if (!foreign) {
    QM_UNAVAILABLE(
        "QM_FOREIGN_FILE names no file of another user's (the suite's set-up makes "
        "one when it runs as root)");
  }
  Result<std::string> before = platform::readFile(*foreign);
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_EQ(lookAtRecord(*foreign).state, State::kUnavailable);
  RecordClaim claim = claimRunningRecord(*foreign, fake());
  EXPECT_FALSE(claim.elsewhere);
  EXPECT_FALSE(claim.record);
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(elapsed, 0s);
  EXPECT_EQ(announced, 0);
  EXPECT_EQ(platform::readFile(*foreign).value_or(""), *before);
}

struct BudgetCase {
  const char* name;
  // How long before the wait began the URL was written (negative: after it, by a clock that
  // was set back since).
  milliseconds age;
  // The request that is answered; 0 for none.
  int answeredAt;
  bool answered;
  milliseconds waited;
  milliseconds firstTimeout;
};

class ClaimBudgetTest : public ClaimRunningRecordTest,
                        public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(ClaimBudgetTest, AUrlHasSixtySecondsFromItsWritingToAnswer) {
  const BudgetCase& c = GetParam();
  hold();
  holderWrites(record("3007", kWall - c.age));
  answers = [&c](int request) { return request == c.answeredAt; };
  RecordClaim claim = claimRunningRecord(path, fake());
  ASSERT_TRUE(claim.elsewhere);
  EXPECT_EQ(claim.elsewhere->applicationUrl, "http://localhost:3007/app");
  EXPECT_EQ(claim.elsewhere->answered, c.answered);
  EXPECT_EQ(elapsed, c.waited);
  ASSERT_FALSE(timeouts.empty());
  EXPECT_EQ(timeouts.front(), c.firstTimeout);
  EXPECT_EQ(announced, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ages, ClaimBudgetTest,
    ::testing::Values(BudgetCase{"just_written_answers", 0s, 5, true, 2s, 60s},
                      BudgetCase{"just_written_never_answers", 0s, 0, false, 60s, 60s},
                      BudgetCase{"written_50_s_before", 50s, 0, false, 10s, 10s},
                      // Spent already: one more look, in case the record was an old one that
                      // its new holder had not written over yet.
                      BudgetCase{"spent_long_ago", 2min, 0, false, 500ms, 1s},
                      BudgetCase{"spent_long_ago_answers", 2min, 1, true, 0s, 1s},
                      BudgetCase{"written_in_the_future", -1h, 0, false, 60s, 60s}),
    [](const ::testing::TestParamInfo<BudgetCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qm
