// The .env.local lint: each kind of line that will not count as written, on either system, and
// the names the server gets.
#include "launcher/pack/env_lint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launcher/environment/env_file.h"

namespace qm::pack {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Feeds a table of small files to lintEnvFile and compares both halves of its result: the warnings
// and the names the server gets. A refused line may still define a variable: the byte-order mark
// and "export TOKEN" stay part of the names, while a name the launcher sets disappears from the
// list. Pairs of rows with the same text and the other system pin the rules on letter case. A
// second test covers empty input and a last line without a newline.
TEST(EnvLintTest, WarnsOfEachLineThatDoesNotCount) {
  const struct {
    const char* what;
    // A std::string because the 64 KiB row is built at run time; its "B=" and kEnvFileLineLimit
    // characters make a line two bytes over the limit.
    std::string content;
    bool windows;
    // Parts of the expected texts, in line order, so rewording the rest of a warning breaks no
    // row.
    std::vector<std::string> warnings;
    std::vector<std::string> variables;
  } cases[] = {
      {"a clean file",
       "# comment\nAPP_TITLE=Field notes\r\nLOG_LEVEL = info\n\n",
       true,
       {},
       {"APP_TITLE", "LOG_LEVEL"}},
      {"a byte-order mark",
       "\xEF\xBB\xBF"
       "APP=1\nB=2\n",
       false,
       {"line 1: the file begins with a byte-order mark"},
       {"\xEF\xBB\xBF"
        "APP",
        "B"}},
      {"export",
       "A=1\nexport TOKEN=x\n",
       false,
       {"line 2: the name is \"export TOKEN\""},
       {"A", "export TOKEN"}},
      {"a name the launcher sets",
       "PORT=8080\nDATA_DIR=/tmp\nPATH=/bin\n",
       false,
       {"line 1: PORT is set", "line 2: DATA_DIR is set", "line 3: PATH is set"},
       {}},
      {"its case on POSIX is another variable", "Port=8080\n", false, {}, {"Port"}},
      {"its case on Windows is the same",
       "Port=8080\n",
       true,
       {"line 1: Port differs from PORT only in letter case"},
       {}},
      {"what every Windows environment holds",
       "SystemRoot=C:\\x\nTEMP=D:\\t\n",
       true,
       {"line 1: SystemRoot differs from SYSTEMROOT", "line 2: TEMP is set"},
       {}},
      {"two lines differing in case on Windows",
       "Mode=a\nMODE=b\n",
       true,
       {"line 2: MODE differs from Mode (line 1) only in letter case"},
       {"Mode", "MODE"}},
      {"two lines differing in case on POSIX", "Mode=a\nMODE=b\n", false, {}, {"Mode", "MODE"}},
      {"a line of 64 KiB",
       "A=1\nB=" + std::string(kEnvFileLineLimit, 'x') + "\nC=3\n",
       false,
       {"line 2: 64 KiB or longer"},
       {"A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EnvLint lint = lintEnvFile(c.content, c.windows);
    // The loop below indexes lint.warnings by the expected count, so a shorter result has to stop
    // the test here.
    ASSERT_EQ(lint.warnings.size(), c.warnings.size()) << ::testing::PrintToString(lint.warnings);
    for (std::size_t i = 0; i < c.warnings.size(); ++i) {
      EXPECT_THAT(lint.warnings[i], HasSubstr(c.warnings[i]));
    }
    EXPECT_THAT(lint.variables, ElementsAreArray(c.variables));
  }
}

TEST(EnvLintTest, AnEmptyFileGivesNothing) {
  EnvLint lint = lintEnvFile("", true);
  EXPECT_THAT(lint.warnings, IsEmpty());
  EXPECT_THAT(lint.variables, IsEmpty());
  EXPECT_THAT(lintEnvFile("X=1", true).variables, ElementsAre("X"));
}

}  // namespace
}  // namespace qm::pack
