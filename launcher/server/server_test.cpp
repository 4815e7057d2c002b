// Tests of the server's files and end.
#include "launcher/server/server.h"

#include <gtest/gtest.h>

#include "launcher/platform/host.h"
#include "launcher/testing/temp_dir.h"

namespace qm {
namespace {

TEST(CheckServerFilesTest, NamesNodeFirstThenScript) {
  qm::testing::TempDir dir;
  Error m = checkServerFiles(dir.path());
  ASSERT_TRUE(m);
  EXPECT_EQ(m.message(), std::string(platform::nodeExecutableName()) + " not found at " +
                             nodeExecutablePath(dir.path()) +
                             "\nThe portable build is incomplete or corrupted.");

  dir.write(nodeExecutablePath(dir.path()).substr(dir.path().size() + 1), "");
  m = checkServerFiles(dir.path());
  ASSERT_TRUE(m);
  EXPECT_EQ(m.message(), "server.js not found at " + serverScriptPath(dir.path()) +
                             "\nThe portable build is incomplete or corrupted.");

  dir.write("app/server.js", "");
  EXPECT_FALSE(checkServerFiles(dir.path()));
}

TEST(ServerPathsTest, FollowThePlatformLayout) {
  std::string node = nodeExecutablePath("base");
  std::string script = serverScriptPath("base");
  if (platform::pathStyle() == PathStyle::kWindows) {
    EXPECT_EQ(node, "base\\node\\node.exe");
    EXPECT_EQ(script, "base\\app\\server.js");
  } else {
    EXPECT_EQ(node, "base/node/bin/node");
    EXPECT_EQ(script, "base/app/server.js");
  }
}

struct EndCase {
  const char* name;
  platform::ProcessEnd end;
  /// Empty for no error.
  std::string message;
};

class ServerEndErrorTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(ServerEndErrorTest, NamesTheStatusOrSignal) {
  Error e = serverEndError(GetParam().end);
  EXPECT_EQ(static_cast<bool>(e), !GetParam().message.empty());
  EXPECT_EQ(e.message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerEndErrorTest,
    ::testing::Values(
        EndCase{"ZeroSaysNothing", {false, 0}, ""},
        EndCase{"Three", {false, 3}, "server exited with code 3"},
        EndCase{"LargestDecimal", {false, 0x7FFFFFFF}, "server exited with code 2147483647"},
        EndCase{"SmallestHex", {false, 0x80000000}, "server exited with code 0x80000000"},
        EndCase{"AccessViolation", {false, 0xC0000005}, "server exited with code 0xC0000005"},
        EndCase{"AllBits", {false, 0xFFFFFFFF}, "server exited with code 0xFFFFFFFF"},
        EndCase{"Killed", {true, 9}, "server was ended by signal 9"}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qm
