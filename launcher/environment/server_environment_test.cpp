// Tests of the server's environment list.
#include "launcher/environment/server_environment.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using Entries = std::vector<std::string>;

struct EnvCase {
  const char* name;
  Entries in;
  bool ignoreCase;
  // The value to append when no entry names SYSTEMROOT; nothing leaves the list without one.
  std::optional<std::string> systemRoot;
  Entries out;
};

class ServerEnvironmentTest : public ::testing::TestWithParam<EnvCase> {};

TEST_P(ServerEnvironmentTest, KeepsLastOccurrenceInPlace) {
  const EnvCase& c = GetParam();
  // All three arguments are given, so the defaults, which ask the running system, cannot change
  // the result.
  Result<Entries> got = serverEnvironment(c.in, c.ignoreCase, c.systemRoot);
  ASSERT_TRUE(got) << got.error().message();
  // Compares the order as well as the entries.
  EXPECT_EQ(*got, c.out);
}

// In LastWins the last A is at index 2, so index 0 is dropped and B=2 comes first. A name ends at
// the first "=" after its first character: "=C:=C:\\a" is named "=C:", while "=x" and "=y" have no
// later "=" and are whole names, so both stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerEnvironmentTest,
    ::testing::Values(
        EnvCase{"LastWins", {"A=1", "B=2", "A=3"}, false, std::nullopt, {"B=2", "A=3"}},
        EnvCase{"DataDirAndPortTwice",
                {"PATH=/x", "DATA_DIR=/d", "PORT=3000", "DATA_DIR=/d", "PORT=3000", "K=v"},
                false,
                std::nullopt,
                {"PATH=/x", "DATA_DIR=/d", "PORT=3000", "K=v"}},
        EnvCase{"CaseIgnoredOnWindows",
                {"Path=a", "X=1", "PATH=b"},
                true,
                "C:\\Windows",
                {"X=1", "PATH=b", "SYSTEMROOT=C:\\Windows"}},
        EnvCase{"CaseKeptOnPosix", {"Path=a", "PATH=b"}, false, std::nullopt, {"Path=a", "PATH=b"}},
        EnvCase{"SystemRootPresentInAnyCase",
                {"SystemRoot=D:\\W"},
                true,
                "C:\\Windows",
                {"SystemRoot=D:\\W"}},
        EnvCase{"DriveEntriesKeepTheirName",
                {"=C:=C:\\a", "=D:=D:\\", "=C:=C:\\b"},
                true,
                std::nullopt,
                {"=D:=D:\\", "=C:=C:\\b"}},
        EnvCase{"LeadingEqualsAndEmptyValues",
                {"=x", "E=", "E=", "=y"},
                false,
                std::nullopt,
                {"=x", "E=", "=y"}},
        EnvCase{"ValueKeepsLaterEquals", {"A=b=c", "Z=1"}, false, std::nullopt, {"A=b=c", "Z=1"}}),
    [](const ::testing::TestParamInfo<EnvCase>& p) { return std::string(p.param.name); });

TEST(ServerEnvironmentTest, NulInNameOrValueFails) {
  // The explicit length of 5 keeps the characters after the NUL; built from the literal alone, the
  // string would end there.
  for (const std::string& bad : {std::string("A=b\0c", 5), std::string("A\0B=c", 5)}) {
    // The bad entry comes second, so a check of the first entry alone would not pass.
    Result<Entries> got = serverEnvironment({"OK=1", bad}, false, std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message().find("NUL"), std::string::npos);
  }
}

}  // namespace
}  // namespace qm
