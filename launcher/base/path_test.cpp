#include "launcher/base/path.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

struct CleanCase {
  PathStyle style;
  const char* in;
  const char* out;
};

class CleanPathTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanPathTest, ProducesShortestLexicalForm) {
  const CleanCase& c = GetParam();
  EXPECT_EQ(cleanPath(c.in, c.style), c.out) << "input: " << c.in;
}

constexpr PathStyle P = PathStyle::kPosix;
constexpr PathStyle W = PathStyle::kWindows;

INSTANTIATE_TEST_SUITE_P(Posix, CleanPathTest,
                         ::testing::Values(CleanCase{P, "", "."},
                                           CleanCase{P, "a//b///c/", "a/b/c"},
                                           CleanCase{P, "/a/./b/../c", "/a/c"},
                                           CleanCase{P, "/../../x", "/x"},
                                           CleanCase{P, "../a/../..", "../.."},
                                           CleanCase{P, "a/..", "."}, CleanCase{P, "/", "/"},
                                           CleanCase{P, "a\\b", "a\\b"}, CleanCase{P, "./", "."}));

INSTANTIATE_TEST_SUITE_P(
    Windows, CleanPathTest,
    ::testing::Values(CleanCase{W, "C:/a//b/", "C:\\a\\b"},
                      CleanCase{W, "C:\\a\\..\\..\\b", "C:\\b"}, CleanCase{W, "C:", "C:."},
                      CleanCase{W, "C:x\\..\\..", "C:.."}, CleanCase{W, "C:\\", "C:\\"},
                      CleanCase{W, "\\\\server\\share\\a\\..\\..", "\\\\server\\share\\"},
                      CleanCase{W, "//server/share/x/./y", "\\\\server\\share\\x\\y"},
                      CleanCase{W, "\\\\?\\C:\\deep\\..\\x", "\\\\?\\C:\\x"},
                      CleanCase{W, "\\\\?\\UNC\\srv\\sh\\..\\y", "\\\\?\\UNC\\srv\\sh\\y"},
                      CleanCase{W, "a/b\\..\\c", "a\\c"}, CleanCase{W, "\\a\\..\\..", "\\"},
                      CleanCase{W, "dest\\..\\x", "x"}));

TEST(JoinPathTest, SkipsEmptyPartsAndCleans) {
  EXPECT_EQ(joinPath({"C:\\q", "", "node", "node.exe"}, W), "C:\\q\\node\\node.exe");
  EXPECT_EQ(joinPath({"/opt/q/", "node/bin", "node"}, P), "/opt/q/node/bin/node");
  EXPECT_EQ(joinPath({"C:\\dest", "../evil"}, W), "C:\\evil");
  EXPECT_EQ(joinPath({"", ""}, P), "");
}

TEST(DirNameTest, DropsTheLastElement) {
  EXPECT_EQ(dirName("Z:\\apps\\q\\quillmoor.exe", W), "Z:\\apps\\q");
  EXPECT_EQ(dirName("C:\\quillmoor.exe", W), "C:\\");
  EXPECT_EQ(dirName("/usr/bin/q", P), "/usr/bin");
  EXPECT_EQ(dirName("q", P), ".");
  EXPECT_EQ(dirName("\\\\?\\C:\\long\\q.exe", W), "\\\\?\\C:\\long");
}

TEST(IsAbsolutePathTest, KnowsRootsOfBothStyles) {
  EXPECT_TRUE(isAbsolutePath("/x", P));
  EXPECT_FALSE(isAbsolutePath("x/y", P));
  EXPECT_TRUE(isAbsolutePath("C:\\x", W));
  EXPECT_TRUE(isAbsolutePath("\\\\server\\share\\x", W));
  EXPECT_FALSE(isAbsolutePath("C:x", W));
  EXPECT_FALSE(isAbsolutePath("\\x", W));
}

}  // namespace
}  // namespace qm
