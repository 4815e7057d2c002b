// Tests of the server's files and end.
#include "launcher/server/server.h"

#include <gtest/gtest.h>

#include "launcher/testing/temp_dir.h"

namespace qm {
namespace {

TEST(CheckServerFilesTest, NamesNodeFirstThenScript) {
  qm::testing::TempDir dir;
  const platform::InstallLayout layout = platform::InstallLayout::at(dir.path());
  Error m = checkServerFiles(layout);
  ASSERT_TRUE(m);
  EXPECT_EQ(m.message(), layout.nodeExecutableName + " not found at " + layout.nodeExecutable +
                             "\nThe portable build is incomplete or corrupted.");

  dir.write(layout.nodeExecutable.substr(dir.path().size() + 1), "");
  m = checkServerFiles(layout);
  ASSERT_TRUE(m);
  EXPECT_EQ(m.message(), "server.js not found at " + layout.serverScript +
                             "\nThe portable build is incomplete or corrupted.");

  dir.write("app/server.js", "");
  EXPECT_FALSE(checkServerFiles(layout));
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
