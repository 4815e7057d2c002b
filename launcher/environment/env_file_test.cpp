// Tests of the .env.local reader.
#include "launcher/environment/env_file.h"

#include <gtest/gtest.h>

#include <set>

#include "launcher/platform/host.h"
#include "launcher/platform/process.h"

namespace qm {
namespace {

using Entries = std::vector<std::string>;

struct EnvFileCase {
  const char* name;
  std::string content;
  Entries out;
};

// Names the launcher's environment holds: "SET" non-empty, "EMPTY" with an empty value.
bool fakeHasValue(std::string_view name) { return name == "SET"; }

class EnvFileTest : public ::testing::TestWithParam<EnvFileCase> {};

TEST_P(EnvFileTest, Parses) {
  const EnvFileCase& c = GetParam();
  EXPECT_EQ(parseEnvFile(c.content, fakeHasValue), c.out);
}

const std::string kLong(kEnvFileLineLimit - 1, 'x');

INSTANTIATE_TEST_SUITE_P(
    Lines, EnvFileTest,
    ::testing::Values(
        EnvFileCase{"Empty", "", {}},
        EnvFileCase{"LfAndCrLfAndNoFinalLf", "A=1\nB=2\r\nC=3", {"A=1", "B=2", "C=3"}},
        EnvFileCase{"LoneCrDoesNotEndALine", "A=1\rB=2\n", {"A=1\rB=2"}},
        EnvFileCase{"TrimsBothEndsOfLineNameAndValue", " \t A \t=\t b c \t\r\n", {"A=b c"}},
        EnvFileCase{
            "SkipsBlankCommentAndNoEquals", "\n   \n# A=1\n \t# B=2\nJUSTTEXT\nC=3\n", {"C=3"}},
        EnvFileCase{"HashInsideTheLineIsText",
                    "A=1 # not a comment\nB#=2\n",
                    {"A=1 # not a comment", "B#=2"}},
        EnvFileCase{"SplitsAtTheFirstEquals", "A = b = c \n", {"A=b = c"}},
        EnvFileCase{"EmptyValueAndEmptyName", "A=\n=v\n = \n", {"A=", "=v", "="}},
        EnvFileCase{"InnerSpacesStayInTheName",
                    "export FOO=bar\nmy name=x\n",
                    {"export FOO=bar", "my name=x"}},
        EnvFileCase{"QuotesEscapesAndReferencesStayLiteral",
                    "A=\"quoted\"\nB='single'\nC=$HOME\\n${X}\n",
                    {"A=\"quoted\"", "B='single'", "C=$HOME\\n${X}"}},
        EnvFileCase{"ByteOrderMarkStaysInTheFirstName",
                    "\xEF\xBB\xBF"
                    "A=1\nB=2\n",
                    {"\xEF\xBB\xBF"
                     "A=1",
                     "B=2"}},
        EnvFileCase{
            "ByteOrderMarkKeepsACommentFromCounting", "\xEF\xBB\xBF# A=1\n", {"\xEF\xBB\xBF# A=1"}},
        EnvFileCase{"UnicodeSpaceIsTrimmed",
                    "\xC2\xA0"
                    "A\xE3\x80\x80=\xE2\x80\x83value\xC2\x85\n",
                    {"A=value"}},
        EnvFileCase{"DuplicatesKeptInFileOrder", "A=1\nB=x\nA=2\n", {"A=1", "B=x", "A=2"}},
        EnvFileCase{"NonEmptyValueInTheEnvironmentWins",
                    "SET=file\nEMPTY=file\nSET =again\n",
                    {"EMPTY=file"}},
        EnvFileCase{
            "NulStaysInNameAndValue", std::string("A\0B=c\0d\n", 8), {std::string("A\0B=c\0d", 7)}},
        EnvFileCase{"LineJustBelowTheLimitCounts",
                    "A=" + kLong.substr(2) + "\nB=2\n",
                    {"A=" + kLong.substr(2), "B=2"}},
        EnvFileCase{"LineAtTheLimitEndsReading", "A=1\nB=" + kLong.substr(1) + "\nC=3\n", {"A=1"}},
        EnvFileCase{"CrCountsTowardsTheLimit", "A=1\nB=" + kLong.substr(2) + "\r\nC=3\n", {"A=1"}},
        EnvFileCase{"LastLineWithoutLfAtTheLimit", "A=1\nB=" + kLong.substr(1), {"A=1"}},
        EnvFileCase{"SkippedLongLineStillEndsReading", "A=1\n#" + kLong + "\nC=3\n", {"A=1"}}),
    [](const ::testing::TestParamInfo<EnvFileCase>& p) { return std::string(p.param.name); });

TEST(LauncherEnvHasValueTest, NonEmptyValuesCountWithThePlatformsCase) {
  ASSERT_FALSE(platform::setEnv("QM_ENVFILE_SET", "v"));
  ASSERT_FALSE(platform::setEnv("QM_ENVFILE_EMPTY", ""));
  EXPECT_TRUE(launcherEnvHasValue("QM_ENVFILE_SET"));
  EXPECT_FALSE(launcherEnvHasValue("QM_ENVFILE_EMPTY"));
  EXPECT_FALSE(launcherEnvHasValue("QM_ENVFILE_UNSET_XYZ"));
  EXPECT_EQ(launcherEnvHasValue("qm_envfile_set"), platform::envNamesIgnoreCase());
  // The system would look up only "QM_ENVFILE_SET"; the file's entry must still go through.
  EXPECT_FALSE(launcherEnvHasValue(std::string("QM_ENVFILE_SET\0X", 16)));
}

}  // namespace
}  // namespace qm
