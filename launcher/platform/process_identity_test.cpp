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
