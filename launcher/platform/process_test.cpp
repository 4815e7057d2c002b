// Tests of the process service: environment, start, wait and terminate, on both platforms.
#include "launcher/platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "launcher/base/path.h"
#include "launcher/platform/host.h"
#include "launcher/testing/temp_dir.h"

namespace qm::platform {
namespace {

TEST(ExecutablePathTest, NamesTheTestProgram) {
  Result<std::string> exe = executablePath();
  ASSERT_TRUE(exe) << exe.error().message();
  EXPECT_TRUE(isAbsolutePath(*exe, pathStyle())) << *exe;
  // Ties the case to the test binary's name, so renaming that program breaks it.
  EXPECT_NE(exe->find("quillmoor_tests"), std::string::npos) << *exe;
}

TEST(EnvironmentTest, SetGetAndSnapshotAgree) {
  // An Error is true on failure, so ASSERT_FALSE asks for success. The value holds a second '='
  // and a non-ASCII letter, which shows up a wrong split of the entry or a lost encoding.
  ASSERT_FALSE(setEnv("QM_TEST_VARIABLE", "value with spaces = and é"));
  EXPECT_EQ(getEnv("QM_TEST_VARIABLE"), "value with spaces = and é");
  std::vector<std::string> snapshot = environmentSnapshot();
  EXPECT_NE(
      std::find(snapshot.begin(), snapshot.end(), "QM_TEST_VARIABLE=value with spaces = and é"),
      snapshot.end());
  EXPECT_EQ(getEnv("QM_TEST_UNSET_VARIABLE_XYZ"), std::nullopt);
  // Set but empty must read back as "", distinct from the nullopt of an unset variable.
  ASSERT_FALSE(setEnv("QM_TEST_EMPTY", ""));
  EXPECT_EQ(getEnv("QM_TEST_EMPTY"), "");
}

TEST(EnvironmentTest, NameCaseFollowsThePlatform) {
  ASSERT_FALSE(setEnv("QM_Case_Test", "1"));
  // Written in one case and read in another, the variable may be found exactly where names ignore
  // case.
  EXPECT_EQ(getEnv("QM_CASE_TEST").has_value(), envNamesIgnoreCase());
}

TEST(StartProcessTest, MissingProgramFailsWithItsName) {
  qm::testing::TempDir dir;
  ProcessOptions options;
  options.program = dir.join("no-such-program");
  Result<std::unique_ptr<Process>> p = startProcess(options);
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message().find("no-such-program"), std::string::npos) << p.error().message();
}

TEST(StartProcessTest, NulInEnvironmentFailsTheStart) {
  ProcessOptions options;
  Result<std::string> exe = executablePath();
  ASSERT_TRUE(exe);
  options.program = *exe;
  // The explicit length keeps the NUL and the 'c' behind it; built from the literal alone, the
  // string would stop at "A=b" and the start would have nothing to reject.
  options.environment = std::vector<std::string>{std::string("A=b\0c", 5)};
  Result<std::unique_ptr<Process>> p = startProcess(options);
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message().find("NUL"), std::string::npos) << p.error().message();
}

// Not a test of its own: the child that the cases below start. It ends with the status in
// QM_TEST_CHILD_STATUS, or stays a minute for "stay".
TEST(ChildProcess, DISABLED_EndsAsAsked) {
  const char* status = std::getenv("QM_TEST_CHILD_STATUS");
  // Keeps a plain run with disabled tests enabled from exiting the whole test program here.
  if (status == nullptr) GTEST_SKIP() << "run only as a child";
  if (std::string_view(status) == "stay") std::this_thread::sleep_for(std::chrono::minutes(1));
  // _Exit leaves before gtest can report and set a status of its own. stoul is needed since
  // 3221225477 does not fit a 32-bit int.
  std::_Exit(static_cast<int>(std::stoul(status)));
}

// Returns null after a non-fatal failure, since ASSERT macros cannot be used in a function that
// returns a value; callers therefore check for null first.
std::unique_ptr<Process> startChild(std::string_view status) {
  Result<std::string> exe = executablePath();
  EXPECT_TRUE(exe);
  if (!exe) return nullptr;
  ProcessOptions options;
  options.program = *exe;
  options.args = {"--gtest_also_run_disabled_tests",
                  "--gtest_filter=ChildProcess.DISABLED_EndsAsAsked"};
  // Starts from a full copy because a given environment takes the place of the inherited one.
  options.environment = environmentSnapshot();
  options.environment->push_back("QM_TEST_CHILD_STATUS=" + std::string(status));
  options.output = Output::kNull;
  Result<std::unique_ptr<Process>> child = startProcess(options);
  EXPECT_TRUE(child) << child.error().message();
  return child ? std::move(*child) : nullptr;
}

struct EndCase {
  const char* name;
  const char* status;
  ProcessEnd end;
};

class ProcessEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProcessEndTest, WaitTellsTheExitStatus) {
  std::unique_ptr<Process> child = startChild(GetParam().status);
  ASSERT_NE(child, nullptr);
  Result<ProcessEnd> end = child->wait();
  ASSERT_TRUE(end) << end.error().message();
  EXPECT_EQ(end->bySignal, GetParam().end.bySignal);
  EXPECT_EQ(end->code, GetParam().end.code);
  // Asked again, the answer stays.
  Result<ProcessEnd> again = child->wait();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *end);
}

#ifdef _WIN32
// The whole 32 bits of an NTSTATUS come through.
constexpr EndCase kWideStatus{"AccessViolation", "3221225477", {false, 0xC0000005}};
#else
// Only the low eight bits of an exit status survive.
constexpr EndCase kWideStatus{"LowByteOnly", "258", {false, 2}};
#endif

// 255 is the largest status that POSIX keeps whole; 258 is 256 + 2, so 2 is left of it there.
INSTANTIATE_TEST_SUITE_P(Cases, ProcessEndTest,
                         ::testing::Values(EndCase{"Zero", "0", {false, 0}},
                                           EndCase{"Three", "3", {false, 3}},
                                           EndCase{"Largest", "255", {false, 255}}, kWideStatus),
                         [](const ::testing::TestParamInfo<EndCase>& p) {
                           // gtest builds the test's name from this, so each case name must be
                           // unique and alphanumeric.
                           return std::string(p.param.name);
                         });

TEST(ProcessEndTest, TerminatedProcessEndsAsTheSystemEndsIt) {
  std::unique_ptr<Process> child = startChild("stay");
  ASSERT_NE(child, nullptr);
  // Shows that the child is still running, so the end seen below comes from terminate().
  EXPECT_FALSE(child->waitFor(std::chrono::milliseconds(100)));
  child->terminate();
  Result<ProcessEnd> end = child->wait();
  ASSERT_TRUE(end) << end.error().message();
#ifdef _WIN32
  EXPECT_EQ(*end, (ProcessEnd{false, 1}));
#else
  EXPECT_EQ(*end, (ProcessEnd{true, SIGKILL}));
#endif
}

}  // namespace
}  // namespace qm::platform
