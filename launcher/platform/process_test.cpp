#include "launcher/platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "launcher/base/path.h"
#include "launcher/platform/host.h"
#include "launcher/testing/temp_dir.h"

namespace qm::platform {
namespace {

TEST(ExecutablePathTest, NamesTheTestProgram) {
  Result<std::string> exe = executablePath();
  ASSERT_TRUE(exe) << exe.error().message();
  EXPECT_TRUE(isAbsolutePath(*exe, pathStyle())) << *exe;
  EXPECT_NE(exe->find("quillmoor_tests"), std::string::npos) << *exe;
}

TEST(EnvironmentTest, SetGetAndSnapshotAgree) {
  ASSERT_FALSE(setEnv("QM_TEST_VARIABLE", "value with spaces = and é"));
  EXPECT_EQ(getEnv("QM_TEST_VARIABLE"), "value with spaces = and é");
  std::vector<std::string> snapshot = environmentSnapshot();
  EXPECT_NE(
      std::find(snapshot.begin(), snapshot.end(), "QM_TEST_VARIABLE=value with spaces = and é"),
      snapshot.end());
  EXPECT_EQ(getEnv("QM_TEST_UNSET_VARIABLE_XYZ"), std::nullopt);
  ASSERT_FALSE(setEnv("QM_TEST_EMPTY", ""));
  EXPECT_EQ(getEnv("QM_TEST_EMPTY"), "");
}

TEST(EnvironmentTest, NameCaseFollowsThePlatform) {
  ASSERT_FALSE(setEnv("QM_Case_Test", "1"));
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
  options.environment = std::vector<std::string>{std::string("A=b\0c", 5)};
  Result<std::unique_ptr<Process>> p = startProcess(options);
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message().find("NUL"), std::string::npos) << p.error().message();
}

}  // namespace
}  // namespace qm::platform
