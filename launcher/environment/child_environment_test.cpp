// Tests of the data folder, the runtime folders on PATH and the child's environment.
#include "launcher/environment/child_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

#include "launcher/base/path.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"
#include "launcher/platform/process.h"
#include "launcher/testing/saved_variable.h"
#include "launcher/testing/temp_dir.h"

namespace qm {
namespace {

struct PathCase {
  const char* name;
  std::string oldPath;
  std::set<std::string> present;
  char separator;
  std::string out;
};

class PrependToPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PrependToPathTest, PutsPresentFoldersInFront) {
  const PathCase& c = GetParam();
  const std::vector<std::string> folders = {"I\\node", "I\\python", "I\\python\\Scripts"};
  auto exists = [&](const std::string& f) { return c.present.contains(f); };
  EXPECT_EQ(prependToPath(c.oldPath, folders, exists, c.separator), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrependToPathTest,
    ::testing::Values(PathCase{"NoneLeavesItUnchanged", "C:\\bin;D:\\x", {}, ';', "C:\\bin;D:\\x"},
                      PathCase{"NoneAndEmptyStaysEmpty", "", {}, ';', ""},
                      PathCase{"AllInFixedOrder",
                               "C:\\bin",
                               {"I\\node", "I\\python", "I\\python\\Scripts"},
                               ';',
                               "I\\python\\Scripts;I\\python;I\\node;C:\\bin"},
                      PathCase{"EmptyOldValueGainsNoEmptyElement", "", {"I\\node"}, ';', "I\\node"},
                      PathCase{"EmptyOldValueWithAll",
                               "",
                               {"I\\node", "I\\python", "I\\python\\Scripts"},
                               ':',
                               "I\\python\\Scripts:I\\python:I\\node"},
                      PathCase{"OnlyThosePresent",
                               "/usr/bin",
                               {"I\\node", "I\\python\\Scripts"},
                               ':',
                               "I\\python\\Scripts:I\\node:/usr/bin"},
                      PathCase{"DuplicatesStay", "I\\node", {"I\\node"}, ';', "I\\node;I\\node"}),
    [](const ::testing::TestParamInfo<PathCase>& p) { return std::string(p.param.name); });

bool posix() { return platform::pathStyle() == PathStyle::kPosix; }

// The runtime folders as the install directory lays them out, in the order they are put in
// front of PATH: on Windows the executables lie in the runtime's top folder (and pip's
// scripts in python\Scripts), on POSIX in bin.
std::vector<std::string> expectedRuntimeFolders(const std::string& base) {
  if (posix()) {
    return {
        base + "/node/bin",
        base + "/python/bin",
    };
  }
  return {
      base + "\\node",
      base + "\\python",
      base + "\\python\\Scripts",
  };
}

TEST(RuntimeFoldersTest, FixedFoldersUnderTheInstallDirectoryNodeFirst) {
  EXPECT_EQ(InstallLayout::at("base").pathFolders, expectedRuntimeFolders("base"));
}

TEST(PrepareDataDirectoryTest, CreatesParentsAndLeavesNoProbe) {
  qm::testing::TempDir dir;
  const InstallLayout layout = InstallLayout::at(dir.join("deep/install"));
  std::string data = dir.join("deep/install/data");
  ASSERT_FALSE(prepareDataDirectory(layout));
  EXPECT_TRUE(platform::isDirectory(data));
  EXPECT_EQ(platform::statPath(dir.join("deep/install/data/.write-test")).kind(),
            ErrorKind::kNotExist);
  // An existing folder, with an old probe left in it, is fine too.
  dir.write("deep/install/data/.write-test", "left over");
  EXPECT_FALSE(prepareDataDirectory(layout));
  EXPECT_EQ(platform::statPath(dir.join("deep/install/data/.write-test")).kind(),
            ErrorKind::kNotExist);
}

TEST(PrepareDataDirectoryTest, FileInTheWayCannotBeCreated) {
  qm::testing::TempDir dir;
  dir.write("data", "a file");
  Error got = prepareDataDirectory(InstallLayout::at(dir.path()));
  ASSERT_TRUE(got);
  ASSERT_NE(got.cause(), nullptr);
  EXPECT_EQ(got.message(), "cannot create data directory: " + got.cause()->message());
  EXPECT_NE(got.message().find(dir.join("data")), std::string::npos);
}

TEST(PrepareDataDirectoryTest, UnwritableProbeIsReported) {
  qm::testing::TempDir dir;
  // A folder where the probe file should go makes creating the probe fail on every platform.
  ASSERT_FALSE(platform::createDirectories(dir.join("data/.write-test"), 0755));
  Error got = prepareDataDirectory(InstallLayout::at(dir.path()));
  ASSERT_TRUE(got);
  ASSERT_NE(got.cause(), nullptr);
  EXPECT_EQ(got.message(), "data directory is not writable: " + got.cause()->message());
}

using qm::testing::SavedVariable;

// The certificate and proxy variables the machine may set, fixed so that the launcher adds
// none of its own after the entries of .env.local.
class NoNetworkVariablesAdded {
 public:
  NoNetworkVariablesAdded() {
    EXPECT_FALSE(platform::setEnv("NODE_EXTRA_CA_CERTS", "preset.pem"));
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
      EXPECT_FALSE(platform::setEnv(name, ""));
    }
  }

 private:
  SavedVariable certificates_{"NODE_EXTRA_CA_CERTS"}, https_{"HTTPS_PROXY"},
      httpsLower_{"https_proxy"}, http_{"HTTP_PROXY"}, httpLower_{"http_proxy"};
};

TEST(PrepareChildEnvironmentTest, BuildsEntriesInOrder) {
  SavedVariable path("PATH"), dataDir("DATA_DIR"), port("PORT"), preset("QM_CHILD_PRESET");
  NoNetworkVariablesAdded network;
  qm::testing::TempDir dir;
  const std::string node = expectedRuntimeFolders(dir.path()).front();
  ASSERT_FALSE(platform::createDirectories(node, 0755));
  ASSERT_FALSE(platform::setEnv("PATH", "old-path"));
  ASSERT_FALSE(platform::setEnv("QM_CHILD_PRESET", "kept"));
  dir.write(".env.local",
            "A=1\nPATH=from-file\nDATA_DIR=from-file\nPORT=1\nQM_CHILD_PRESET=file\nA=2\n");

  auto got = prepareChildEnvironment(InstallLayout::at(dir.path()));
  ASSERT_TRUE(got) << got.error().message();
  const std::string data = InstallLayout::at(dir.path()).dataFolder;
  EXPECT_TRUE(platform::isDirectory(data));
  const std::string newPath = node + platform::pathListSeparator() + "old-path";
  EXPECT_EQ(platform::getEnv("PATH"), newPath);
  EXPECT_EQ(platform::getEnv("DATA_DIR"), data);
  EXPECT_EQ(platform::getEnv("PORT"), got->portText);
  int portNumber = std::stoi(got->portText);
  EXPECT_GE(portNumber, 3000);
  EXPECT_LE(portNumber, 3009);

  const std::vector<std::string>& e = got->entries;
  ASSERT_GE(e.size(), 4u);
  const std::vector<std::string> tail(e.end() - 4, e.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{"DATA_DIR=" + data, "PORT=" + got->portText, "A=1", "A=2"}));
  const std::vector<std::string> snapshot(e.begin(), e.end() - 4);
  for (const std::string& expected :
       {"PATH=" + newPath, "DATA_DIR=" + data, "PORT=" + got->portText,
        std::string("QM_CHILD_PRESET=kept")}) {
    EXPECT_NE(std::find(snapshot.begin(), snapshot.end(), expected), snapshot.end()) << expected;
  }
}

TEST(PrepareChildEnvironmentTest, EveryRuntimeFolderGoesInFrontTheLastFirst) {
  SavedVariable path("PATH"), dataDir("DATA_DIR"), port("PORT");
  qm::testing::TempDir dir;
  const std::vector<std::string> folders = expectedRuntimeFolders(dir.path());
  for (const std::string& folder : folders) {
    ASSERT_FALSE(platform::createDirectories(folder, 0755));
  }
  ASSERT_FALSE(platform::setEnv("PATH", "old-path"));
  auto got = prepareChildEnvironment(InstallLayout::at(dir.path()));
  ASSERT_TRUE(got) << got.error().message();
  std::string expected = "old-path";
  for (const std::string& folder : folders) {
    expected = folder + platform::pathListSeparator() + expected;
  }
  EXPECT_EQ(platform::getEnv("PATH"), expected);
}

TEST(PrepareChildEnvironmentTest, AnEnvFileThatIsNoPlainSmallFileFailsNamingIt) {
  SavedVariable path("PATH"), dataDir("DATA_DIR"), port("PORT");
  qm::testing::TempDir dir;
  const std::string file = dir.join(".env.local");
  // A folder in its place, and a file of valid lines past 1 MiB.
  ASSERT_FALSE(platform::createDirectories(file, 0755));
  auto got = prepareChildEnvironment(InstallLayout::at(dir.path()));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "cannot read .env.local: open " + file + ": not a regular file");
  ASSERT_FALSE(platform::removeAll(file));
  std::string lines;
  while (lines.size() <= platform::kSettingsFileLimit) lines += "QM_SOME_NAME=some value\n";
  dir.write(".env.local", lines);
  got = prepareChildEnvironment(InstallLayout::at(dir.path()));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "cannot read .env.local: read " + file + ": larger than 1 MiB");
}

TEST(PrepareChildEnvironmentTest, MissingEnvFileAndNoRuntimesChangeNothingElse) {
  SavedVariable path("PATH"), dataDir("DATA_DIR"), port("PORT");
  NoNetworkVariablesAdded network;
  qm::testing::TempDir dir;
  ASSERT_FALSE(platform::setEnv("PATH", "old-path"));
  auto got = prepareChildEnvironment(InstallLayout::at(dir.path()));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(platform::getEnv("PATH"), "old-path");
  ASSERT_GE(got->entries.size(), 2u);
  EXPECT_EQ(got->entries.back(), "PORT=" + got->portText);
}

}  // namespace
}  // namespace qm
