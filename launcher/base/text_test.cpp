#include "launcher/base/text.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(FormatTextTest, FillsPlaceholdersInOrder) {
  EXPECT_EQ(formatText("Error: %s not found at %s\n", {"node.exe", "C:\\q\\node\\node.exe"}),
            "Error: node.exe not found at C:\\q\\node\\node.exe\n");
  EXPECT_EQ(formatText("100%% %s %s", {"a"}), "100% a %s");
  // A placeholder inside an argument is not expanded again.
  EXPECT_EQ(formatText("%s-%s", {"%s", "b"}), "%s-b");
}

TEST(ReplaceAllTest, ReplacesEveryOccurrence) {
  EXPECT_EQ(replaceAll("a%wb%w", "%w", "X"), "aXbX");
  EXPECT_EQ(replaceAll("abc", "", "X"), "abc");
}

TEST(TextTest, CaseFoldingTouchesAsciiOnly) {
  EXPECT_TRUE(equalsIgnoreCase("SystemRoot", "SYSTEMROOT"));
  EXPECT_FALSE(equalsIgnoreCase("path", "paths"));
  EXPECT_EQ(asciiLower("ÄBc"), "Äbc");
}

TEST(TrimSpaceTest, TrimsBothEnds) {
  EXPECT_EQ(trimSpace(" \t a b \r\n"), "a b");
  EXPECT_EQ(trimSpace("   "), "");
  EXPECT_EQ(trimSpace(""), "");
}

}  // namespace
}  // namespace qm
