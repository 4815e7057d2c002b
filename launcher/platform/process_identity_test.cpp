// Tests of processes opened by their id, on both platforms: a child of the test's answers every
// question as itself, and its end through the opened process is the system's forced end.
#include "launcher/platform/process_identity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "launcher/platform/filesystem.h"
#include "launcher/platform/process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <fstream>
#endif

namespace qm::platform {
namespace {

using namespace std::chrono_literals;

// Not a test of its own: the child that the cases below start, which stays a minute.
TEST(OpenedChild, DISABLED_Stays) {
  if (std::getenv("QM_TEST_OPENED_CHILD") == nullptr) GTEST_SKIP() << "run only as a child";
  std::this_thread::sleep_for(std::chrono::minutes(1));
}

std::unique_ptr<Process> startChild() {
  Result<std::string> exe = executablePath();
  EXPECT_TRUE(exe);
  if (!exe) return nullptr;
  ProcessOptions options;
  options.program = *exe;
  options.args = {"--gtest_also_run_disabled_tests", "--gtest_filter=OpenedChild.DISABLED_Stays"};
  options.environment = environmentSnapshot();
  options.environment->push_back("QM_TEST_OPENED_CHILD=1");
  options.output = Output::kNull;
  Result<std::unique_ptr<Process>> child = startProcess(options);
  EXPECT_TRUE(child) << child.error().message();
  return child ? std::move(*child) : nullptr;
}

// Now, on the clock of creation times, and how far the two may differ: Windows' system time in
// 100 ns units since 1601, which GetProcessTimes reads in the same units; Linux's time since boot
// in clock ticks from /proc/uptime, which gives hundredths of a second.
#ifdef _WIN32
std::uint64_t creationClockNow() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}
constexpr std::uint64_t kCreationSlack = 10'000'000;  // a second
#else
std::uint64_t creationClockNow() {
  double seconds = 0;
  std::ifstream("/proc/uptime") >> seconds;
  return static_cast<std::uint64_t>(seconds * static_cast<double>(::sysconf(_SC_CLK_TCK)));
}
const std::uint64_t kCreationSlack = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
#endif

TEST(OpenProcessTest, TheCreationTimeIsWhenTheChildWasStarted) {
  const std::uint64_t before = creationClockNow();
  std::unique_ptr<Process> child = startChild();
  ASSERT_NE(child, nullptr);
  const std::uint64_t after = creationClockNow();
  Result<std::unique_ptr<OpenedProcess>> opened = openProcess(child->id());
  ASSERT_TRUE(opened) << opened.error().message();
  Result<std::uint64_t> created = (*opened)->creationTime();
  child->terminate();
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_GE(*created + kCreationSlack, before);
  EXPECT_LE(*created, after + kCreationSlack);
  EXPECT_TRUE(child->wait());
}

TEST(OpenProcessTest, AChildAnswersAsItselfAndEndsWhenTerminated) {
  std::unique_ptr<Process> child = startChild();
  ASSERT_NE(child, nullptr);
  Result<std::unique_ptr<OpenedProcess>> opened = openProcess(child->id());
  ASSERT_TRUE(opened) << opened.error().message();
  OpenedProcess& process = **opened;

  Result<std::uint64_t> created = process.creationTime();
  ASSERT_TRUE(created) << created.error().message();
  // The same process opened again tells the same time.
  Result<std::unique_ptr<OpenedProcess>> again = openProcess(child->id());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ((*again)->creationTime().value_or(0), *created);

  Result<std::string> program = process.programPath();
  ASSERT_TRUE(program) << program.error().message();
  EXPECT_TRUE(sameFile(*program, executablePath().value_or(""))) << *program;
  EXPECT_EQ(process.ownedByThisUser().value_or(false), true);
  EXPECT_EQ(process.ended().value_or(true), false);
  EXPECT_FALSE(process.waitForEnd(50ms));

  ASSERT_FALSE(process.terminate());
  EXPECT_TRUE(process.waitForEnd(10s));
  EXPECT_EQ(process.ended().value_or(false), true);
  Result<ProcessEnd> end = child->wait();
  ASSERT_TRUE(end) << end.error().message();
#ifdef _WIN32
  EXPECT_EQ(*end, (ProcessEnd{false, 1}));
#else
  EXPECT_EQ(*end, (ProcessEnd{true, SIGKILL}));
#endif
}

// Windows frees a process's id once its last handle is closed; Wine keeps the ended process a
// while longer, and then opens it as one that has ended.
TEST(OpenProcessTest, AProcessThatIsGoneIsNotFoundOrFoundEnded) {
  std::unique_ptr<Process> child = startChild();
  ASSERT_NE(child, nullptr);
  const std::uint64_t id = child->id();
  child->terminate();
  ASSERT_TRUE(child->wait());
  // Letting go of it collects it.
  child.reset();
  Result<std::unique_ptr<OpenedProcess>> opened = openProcess(id);
  if (opened) {
    EXPECT_EQ((*opened)->ended().value_or(false), true);
  } else {
    EXPECT_EQ(opened.error().kind(), ErrorKind::kNotExist) << opened.error().message();
  }
  EXPECT_EQ(openProcess(0).error().kind(), ErrorKind::kNotExist);
}

}  // namespace
}  // namespace qm::platform
