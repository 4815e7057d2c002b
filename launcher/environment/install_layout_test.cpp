// Tests of the install directory's layout in both path styles.
#include "launcher/environment/install_layout.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

struct LayoutCase {
  const char* name;
  PathStyle style;
  const char* launcher;
  InstallLayout expected;
};

class InstallLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(InstallLayoutTest, NamesEveryPathUnderTheLaunchersFolder) {
  const LayoutCase& c = GetParam();
  const InstallLayout got = InstallLayout::ofLauncher(c.launcher, c.style);
  const InstallLayout& e = c.expected;
  EXPECT_EQ(got.root, e.root);
  EXPECT_EQ(got.runtimeFolders, e.runtimeFolders);
  EXPECT_EQ(got.nodeExecutable, e.nodeExecutable);
  EXPECT_EQ(got.nodeExecutableName, e.nodeExecutableName);
  EXPECT_EQ(got.pathFolders, e.pathFolders);
  EXPECT_EQ(got.serverScript, e.serverScript);
  EXPECT_EQ(got.dataFolder, e.dataFolder);
  EXPECT_EQ(got.writeProbe, e.writeProbe);
  EXPECT_EQ(got.manifest, e.manifest);
  EXPECT_EQ(got.envFile, e.envFile);
  EXPECT_EQ(got.installLock, e.installLock);
  EXPECT_EQ(got.runningRecord, e.runningRecord);
  EXPECT_EQ(got.rootsFile, e.rootsFile);
}

// On Windows the runtimes' executables lie at the top of their folders (pip's scripts in
// python\Scripts), on POSIX in bin.
INSTANTIATE_TEST_SUITE_P(
    BothStyles, InstallLayoutTest,
    ::testing::Values(LayoutCase{"Posix",
                                 PathStyle::kPosix,
                                 "/opt/q m/quillmoor",
                                 {.root = "/opt/q m",
                                  .runtimeFolders =
                                      {
                                          "/opt/q m/node",
                                          "/opt/q m/python",
                                      },
                                  .nodeExecutable = "/opt/q m/node/bin/node",
                                  .nodeExecutableName = "node",
                                  .pathFolders =
                                      {
                                          "/opt/q m/node/bin",
                                          "/opt/q m/python/bin",
                                      },
                                  .serverScript = "/opt/q m/app/server.js",
                                  .dataFolder = "/opt/q m/data",
                                  .writeProbe = "/opt/q m/data/.write-test",
                                  .manifest = "/opt/q m/manifest.json",
                                  .envFile = "/opt/q m/.env.local",
                                  .installLock = "/opt/q m/.quillmoor.lock",
                                  .runningRecord = "/opt/q m/.quillmoor.running",
                                  .rootsFile = "/opt/q m/.quillmoor.roots.pem"}},
                      LayoutCase{"Windows",
                                 PathStyle::kWindows,
                                 "C:/Q/quillmoor.exe",
                                 {.root = "C:\\Q",
                                  .runtimeFolders =
                                      {
                                          "C:\\Q\\node",
                                          "C:\\Q\\python",
                                      },
                                  .nodeExecutable = "C:\\Q\\node\\node.exe",
                                  .nodeExecutableName = "node.exe",
                                  .pathFolders =
                                      {
                                          "C:\\Q\\node",
                                          "C:\\Q\\python",
                                          "C:\\Q\\python\\Scripts",
                                      },
                                  .serverScript = "C:\\Q\\app\\server.js",
                                  .dataFolder = "C:\\Q\\data",
                                  .writeProbe = "C:\\Q\\data\\.write-test",
                                  .manifest = "C:\\Q\\manifest.json",
                                  .envFile = "C:\\Q\\.env.local",
                                  .installLock = "C:\\Q\\.quillmoor.lock",
                                  .runningRecord = "C:\\Q\\.quillmoor.running",
                                  .rootsFile = "C:\\Q\\.quillmoor.roots.pem"}}),
    [](const ::testing::TestParamInfo<LayoutCase>& p) { return std::string(p.param.name); });

// A relative install directory, in the platform's own style, as the server's tests name it.
TEST(InstallLayoutAtTest, ServerPathsFollowThePlatformLayout) {
  const InstallLayout layout = InstallLayout::at("base");
  if (platform::pathStyle() == PathStyle::kWindows) {
    EXPECT_EQ(layout.nodeExecutable, "base\\node\\node.exe");
    EXPECT_EQ(layout.serverScript, "base\\app\\server.js");
  } else {
    EXPECT_EQ(layout.nodeExecutable, "base/node/bin/node");
    EXPECT_EQ(layout.serverScript, "base/app/server.js");
  }
}

}  // namespace
}  // namespace qm
