// Tests of the server's files and end.
#include "launcher/server/server.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"
#include "launcher/testing/saved_variable.h"
#include "launcher/testing/temp_dir.h"

namespace qm {
namespace {

// Checks what the launcher tells the user when a server file is missing or the server has ended:
// the error's message, and the advice added when the surroundings explain the fault. The file
// checks run against real temporary folders that each test fills step by step, so the error moves
// from one missing file to the next. The zip rule and the end-of-process messages depend only on
// their arguments and run from tables of cases. Tests that need the user's temporary folder share
// a fixture that points the environment at a folder of their own.
TEST(CheckServerFilesTest, NamesNodeFirstThenScript) {
  qm::testing::TempDir dir;
  const InstallLayout layout = InstallLayout::at(dir.path());
  Error m = checkServerFiles(layout);
  ASSERT_TRUE(m);
  EXPECT_EQ(m.message(), layout.nodeExecutableName + " not found at " + layout.nodeExecutable +
                             "\nThe portable build is incomplete or corrupted.");

  // The layout holds absolute paths, while write() is given one relative to the folder: substr
  // cuts off the folder and, with the + 1, the separator after it. An empty file will do, since
  // the check asks only whether it exists.
  dir.write(layout.nodeExecutable.substr(dir.path().size() + 1), "");
  m = checkServerFiles(layout);
  ASSERT_TRUE(m);
  EXPECT_EQ(m.message(), "server.js not found at " + layout.serverScript +
                             "\nThe portable build is incomplete or corrupted.");

  dir.write("app/server.js", "");
  EXPECT_FALSE(checkServerFiles(layout));
}

// The temporary folder and the path style are inputs, so Windows and POSIX rows both run on either
// platform.
struct InsideZipCase {
  const char* installDir;
  const char* tempDir;
  PathStyle style;
  bool expected;
};

// GoogleTest finds this overload by argument-dependent lookup and names a failing row by its path
// instead of dumping the struct's bytes.
void PrintTo(const InsideZipCase& c, std::ostream* os) { *os << c.installDir; }

class StartedInsideZipTest : public ::testing::TestWithParam<InsideZipCase> {};

TEST_P(StartedInsideZipTest, KnowsTheFoldersFileManagersExtractInto) {
  const InsideZipCase& c = GetParam();
  EXPECT_EQ(startedInsideZip(c.installDir, c.tempDir, c.style), c.expected);
}

constexpr const char* kWinTemp = R"(C:\Users\u\AppData\Local\Temp)";

// The false rows each miss the rule narrowly. "TempX" begins with the text of the temporary folder
// but is a different folder, so a bare prefix comparison would wrongly accept it; "Q.zipped"
// contains ".zip" without ending in it; the Downloads row has the right folder name in the wrong
// place. The "/tmp/" row shows that a trailing separator on the temporary folder makes no
// difference.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartedInsideZipTest,
    ::testing::Values(
        InsideZipCase{R"(C:\Users\u\AppData\Local\Temp\Temp1_Quillmoor-1.0.zip\Quillmoor)",
                      kWinTemp, PathStyle::kWindows, true},
        InsideZipCase{R"(C:\Users\u\AppData\Local\Temp\Temp1_Quillmoor-1.0.zip)", kWinTemp,
                      PathStyle::kWindows, true},
        InsideZipCase{R"(c:\users\U\appdata\local\temp\TEMP2_Q.ZIP\Q)", kWinTemp,
                      PathStyle::kWindows, true},
        InsideZipCase{R"(C:\Users\u\AppData\Local\Temp\x\Q.zip\Q)", kWinTemp, PathStyle::kWindows,
                      true},
        InsideZipCase{R"(C:\Users\u\AppData\Local\Temp\Quillmoor)", kWinTemp, PathStyle::kWindows,
                      false},
        InsideZipCase{R"(C:\Users\u\AppData\Local\Temp\Temp1_Q\Q)", kWinTemp, PathStyle::kWindows,
                      false},
        InsideZipCase{R"(C:\Users\u\AppData\Local\Temp\Q.zipped\Q)", kWinTemp, PathStyle::kWindows,
                      false},
        InsideZipCase{R"(C:\Users\u\Downloads\Temp1_Q.zip\Q)", kWinTemp, PathStyle::kWindows,
                      false},
        InsideZipCase{R"(C:\Users\u\AppData\Local\TempX\Temp1_Q.zip\Q)", kWinTemp,
                      PathStyle::kWindows, false},
        InsideZipCase{kWinTemp, kWinTemp, PathStyle::kWindows, false},
        InsideZipCase{"/tmp/Temp1_Q.zip/Q", "/tmp", PathStyle::kPosix, true},
        InsideZipCase{"/tmp/a/Q.zip/Q", "/tmp/", PathStyle::kPosix, true},
        InsideZipCase{"/tmp/Q", "/tmp", PathStyle::kPosix, false},
        InsideZipCase{"/tmpx/Temp1_Q.zip", "/tmp", PathStyle::kPosix, false},
        InsideZipCase{"/opt/Temp1_Q.zip/Q", "/tmp", PathStyle::kPosix, false}));

// An install directory in a temporary folder of the test's own, which the checks take for the
// user's.
class MissingFileAdviceTest : public ::testing::Test {
 protected:
  // Which of the three variables names the temporary folder depends on the platform, so all are
  // set. Each SavedVariable is made before setEnv, while the variable still has its earlier value.
  // A failed assertion here keeps the test body from running.
  void SetUp() override {
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
      saved.push_back(std::make_unique<qm::testing::SavedVariable>(name));
      ASSERT_FALSE(platform::setEnv(name, temp.path()));
    }
  }
  // Works only for an `installDir` spelled with temp.path() as its beginning, because the prefix
  // is cut by length and not compared.
  std::string nodeRelative(const std::string& installDir) const {
    return InstallLayout::at(installDir).nodeExecutable.substr(temp.path().size() + 1);
  }
  qm::testing::TempDir temp;
  // Declared after `temp` and therefore destroyed before it: the saved variables are dealt with
  // while the folder object still exists.
  std::vector<std::unique_ptr<qm::testing::SavedVariable>> saved;
};

TEST_F(MissingFileAdviceTest, InsideAZipTheFirstMissingFileSaysToExtractIt) {
  const std::string installDir = temp.join("Temp1_Quillmoor-1.0.zip/Quillmoor");
  temp.write("Temp1_Quillmoor-1.0.zip/Quillmoor/quillmoor.exe", "");
  // The joined path contains forward slashes on every platform; cleaning it in the platform's
  // style gives the layout an install directory in native form.
  const InstallLayout layout = InstallLayout::at(cleanPath(installDir, platform::pathStyle()));
  Error e = checkServerFiles(layout);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.message().starts_with(layout.nodeExecutableName + " not found"));
  EXPECT_EQ(e.advice(), std::string(kInsideZipAdvice) + "\n");

  // With node in place the script becomes the first missing file. The advice must stay the same,
  // since it follows from the install directory and not from which file is missing.
  temp.write(nodeRelative(layout.root), "");
  e = checkServerFiles(layout);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.message().starts_with("server.js not found")) << e.message();
  EXPECT_EQ(e.advice(), std::string(kInsideZipAdvice) + "\n");
}

struct RuntimeFolderCase {
  const char* name;
  bool folderExists;
  const char* manifest;  // nullptr for none
  bool advised;
};

void PrintTo(const RuntimeFolderCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class RuntimeFolderAdviceTest : public MissingFileAdviceTest,
                                public ::testing::WithParamInterface<RuntimeFolderCase> {};

TEST_P(RuntimeFolderAdviceTest, SaysDeletingTheFolderDownloadsItAgain) {
  const RuntimeFolderCase& c = GetParam();
  qm::testing::TempDir install;
  // Any file creates the folder; this one leaves it without node's executable.
  if (c.folderExists) install.write("node/LICENSE", "left by a scanner");
  if (c.manifest != nullptr) install.write("manifest.json", c.manifest);
  Error e = checkServerFiles(InstallLayout::at(install.path()));
  ASSERT_TRUE(e);
  const std::string folder = install.join("node");
  EXPECT_EQ(e.advice(), c.advised ? "Deleting the folder " + folder +
                                        " makes the next start download Node.js again; the "
                                        "data folder is kept.\n"
                                  : "");
}

constexpr const char* kNamesNode =
    R"({"version": "1", "node": {"url": "https://h.test/n.zip", "sha256": "ab"}})";

// Advice needs the folder, a readable manifest and a non-empty url together. The first row has
// them all and each other row takes one away. A manifest that cannot be parsed costs only the
// advice: the missing file is still reported. The names become part of the test names, so they
// must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeFolderAdviceTest,
    ::testing::Values(RuntimeFolderCase{"FolderWithoutItsProgram", true, kNamesNode, true},
                      RuntimeFolderCase{"NoFolder", false, kNamesNode, false},
                      RuntimeFolderCase{"NoManifest", true, nullptr, false},
                      RuntimeFolderCase{"ManifestWithoutNode", true, R"({"version": "1"})", false},
                      RuntimeFolderCase{"NodeWithoutUrl", true,
                                        R"({"node": {"url": "", "sha256": "ab"}})", false},
                      RuntimeFolderCase{"BrokenManifest", true, "{", false}),
    [](const ::testing::TestParamInfo<RuntimeFolderCase>& p) { return std::string(p.param.name); });

struct EndCase {
  const char* name;
  // The flag says whether a signal ended the process; the number is then the signal, otherwise the
  // exit status.
  platform::ProcessEnd end;
  /// Empty for no error.
  std::string message;
};

class ServerEndErrorTest : public ::testing::TestWithParam<EndCase> {};

// Success is checked twice: the error must be false, and its message must be empty too.
TEST_P(ServerEndErrorTest, NamesTheStatusOrSignal) {
  Error e = serverEndError(GetParam().end);
  EXPECT_EQ(static_cast<bool>(e), !GetParam().message.empty());
  EXPECT_EQ(e.message(), GetParam().message);
}

// The rows sit on both sides of the change of notation: 0x7FFFFFFF is still written as 2147483647,
// and the next value, 0x80000000, is the first in hex.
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

TEST(ServerEndedBeforeReadyErrorTest, AdvisesOnTheCodeIntegrityLogWhileSmartAppControlIsOn) {
  Error off = serverEndedBeforeReadyError(false);
  EXPECT_EQ(off.message(), "server exited before it was ready");
  EXPECT_EQ(off.advice(), "");
  Error on = serverEndedBeforeReadyError(true);
  EXPECT_EQ(on.message(), "server exited before it was ready");
  EXPECT_EQ(on.advice(), std::string(kSmartAppControlAdvice) + "\n");
  // The text searched for spans two adjacent string literals of the constant, so a space lost
  // where they join would show here.
  EXPECT_NE(on.advice().find("CodeIntegrity > Operational), as event 3077"), std::string::npos);
}

}  // namespace
}  // namespace qm
