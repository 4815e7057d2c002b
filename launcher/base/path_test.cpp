// Tests of the path rules, in both separator styles.
#include "launcher/base/path.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

struct CleanCase {
  PathStyle style;
  const char* in;
  const char* out;
};

// The rows of both suites below run through the same test body; only the style in the row differs.
class CleanPathTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanPathTest, ProducesShortestLexicalForm) {
  const CleanCase& c = GetParam();
  EXPECT_EQ(cleanPath(c.in, c.style), c.out) << "input: " << c.in;
}

constexpr PathStyle P = PathStyle::kPosix;
constexpr PathStyle W = PathStyle::kWindows;

// In "../a/../.." the second ".." removes a, but the third finds only a leading ".." before it and
// is kept, giving "../..". Under a root there is nothing to climb to, so "/../../x" drops both. A
// backslash is an ordinary character here, so "a\b" is one element.
INSTANTIATE_TEST_SUITE_P(Posix, CleanPathTest,
                         ::testing::Values(CleanCase{P, "", "."},
                                           CleanCase{P, "a//b///c/", "a/b/c"},
                                           CleanCase{P, "/a/./b/../c", "/a/c"},
                                           CleanCase{P, "/../../x", "/x"},
                                           CleanCase{P, "../a/../..", "../.."},
                                           CleanCase{P, "a/..", "."}, CleanCase{P, "/", "/"},
                                           CleanCase{P, "a\\b", "a\\b"}, CleanCase{P, "./", "."}));

// A bare drive is relative to that drive, so "C:" becomes "C:." and not "C:\", and "C:x\..\.."
// keeps one "..". Server and share belong to the volume, so ".." cannot remove them and the root
// separator stays. In the last two rows an empty element follows the server or UNC; the volume
// ends before it, and the doubled separator folds into one.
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
                      CleanCase{W, "dest\\..\\x", "x"},
                      // Cleaning never makes a drive or a UNC root out of relative elements.
                      CleanCase{W, "a\\..\\c:x", ".\\c:x"}, CleanCase{W, "./q:.", ".\\q:."},
                      CleanCase{W, ".\\c:\\x", ".\\c:\\x"},
                      CleanCase{W, "\\\\.\\UNC\\srv\\\\x", "\\\\.\\UNC\\srv\\x"},
                      CleanCase{W, "\\\\?\\UNC\\\\srv", "\\\\?\\UNC\\srv"}));

TEST(JoinPathTest, SkipsEmptyPartsAndCleans) {
  EXPECT_EQ(joinPath({"C:\\q", "", "node", "node.exe"}, W), "C:\\q\\node\\node.exe");
  EXPECT_EQ(joinPath({"/opt/q/", "node/bin", "node"}, P), "/opt/q/node/bin/node");
  // Joining only cleans; it does not confine the result to the first part. Refusing such names is
  // the work of containedPath.
  EXPECT_EQ(joinPath({"C:\\dest", "../evil"}, W), "C:\\evil");
  // With no part left, joinPath returns before cleaning, so the result is empty and not ".".
  EXPECT_EQ(joinPath({"", ""}, P), "");
}

TEST(DirNameTest, DropsTheLastElement) {
  EXPECT_EQ(dirName("Z:\\apps\\q\\quillmoor.exe", W), "Z:\\apps\\q");
  // The separator after a drive is its root, so it survives where other trailing separators are
  // dropped.
  EXPECT_EQ(dirName("C:\\quillmoor.exe", W), "C:\\");
  EXPECT_EQ(dirName("/usr/bin/q", P), "/usr/bin");
  EXPECT_EQ(dirName("q", P), ".");
  // The backward search stops at the volume "\\?\C:", so the separators inside it are never taken
  // for the last one.
  EXPECT_EQ(dirName("\\\\?\\C:\\long\\q.exe", W), "\\\\?\\C:\\long");
}

struct ContainedCase {
  PathStyle style;
  const char* dest;
  const char* name;
  const char* target;  // nullptr: refused.
};

class ContainedPathTest : public ::testing::TestWithParam<ContainedCase> {};

TEST_P(ContainedPathTest, KeepsTargetsInsideTheDestination) {
  const ContainedCase& c = GetParam();
  std::optional<std::string> got = containedPath(c.dest, c.name, c.style);
  // Refusal needs its own branch: comparing a string result with a null pointer would read through
  // it.
  if (c.target == nullptr) {
    EXPECT_EQ(got, std::nullopt) << c.dest << " + " << c.name;
  } else {
    EXPECT_EQ(got, c.target) << c.dest << " + " << c.name;
  }
}

// "../node2/x" gives "/q/node2/x", which begins with "/q/node" but not with "/q/node/", so the
// added separator is what refuses it. "./" and the empty name give the folder itself, which is
// shorter than that prefix. From "..", "../x" becomes "../../x": the prefix "../" matches, and the
// ".." after it causes the refusal. In the last row srv and share would join the volume of
// "\\.\UNC" and lengthen it, so the target is not inside the folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContainedPathTest,
    ::testing::Values(ContainedCase{P, "/q/node", "bin/node", "/q/node/bin/node"},
                      ContainedCase{P, "/q/node", "a/../b", "/q/node/b"},
                      ContainedCase{P, "/q/node", "../node2/x", nullptr},
                      ContainedCase{P, "/q/node", "./", nullptr},
                      ContainedCase{P, "/q/node", "", nullptr},
                      ContainedCase{P, "/", "etc/x", "/etc/x"},
                      // A relative destination of ".." elements must not let "../" through.
                      ContainedCase{P, "..", "../x", nullptr},
                      ContainedCase{P, "../..", "../../../y", nullptr},
                      ContainedCase{P, "..", "x", "../x"},
                      ContainedCase{W, "C:\\q\\node", "node.exe", "C:\\q\\node\\node.exe"},
                      ContainedCase{W, "C:\\q\\node", "..\\x", nullptr},
                      ContainedCase{W, "C:\\q\\node", "../node.exe", nullptr},
                      ContainedCase{W, "C:\\", "x", "C:\\x"},
                      ContainedCase{W, "\\\\.\\UNC", "srv/share/x", nullptr}));

TEST(IsAbsolutePathTest, KnowsRootsOfBothStyles) {
  EXPECT_TRUE(isAbsolutePath("/x", P));
  EXPECT_FALSE(isAbsolutePath("x/y", P));
  EXPECT_TRUE(isAbsolutePath("C:\\x", W));
  EXPECT_TRUE(isAbsolutePath("\\\\server\\share\\x", W));
  // A drive without a separator depends on the current folder of that drive, and a lone leading
  // backslash on the current drive, so neither is absolute.
  EXPECT_FALSE(isAbsolutePath("C:x", W));
  EXPECT_FALSE(isAbsolutePath("\\x", W));
}

TEST(IsPathSeparatorTest, BackslashSeparatesInTheWindowsStyleOnly) {
  EXPECT_TRUE(isPathSeparator('/', P));
  EXPECT_TRUE(isPathSeparator('/', W));
  EXPECT_FALSE(isPathSeparator('\\', P));
  EXPECT_TRUE(isPathSeparator('\\', W));
  // The colon of a drive is part of the volume, which volumeLength handles; it does not split
  // elements.
  EXPECT_FALSE(isPathSeparator(':', W));
}

}  // namespace
}  // namespace qm
