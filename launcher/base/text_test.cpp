// Tests of the text helpers.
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

struct EscapeCase {
  std::string_view in;
  std::string_view out;
};

class EscapeControlsTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeControlsTest, WritesControlsAndBrokenUtf8AsHex) {
  EXPECT_EQ(escapeControls(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeControlsTest,
    ::testing::Values(
        EscapeCase{"Not Found", "Not Found"},
        // A terminal title and a rewritten line, as a hostile reason phrase would send them.
        EscapeCase{"\x1b]0;pwned\x07\x1b[2K\rNode.js ready.",
                   "\\x1B]0;pwned\\x07\\x1B[2K\\x0DNode.js ready."},
        EscapeCase{"tab\there\nline", "tab\\x09here\\x0Aline"},
        EscapeCase{std::string_view("a\0b", 3), "a\\x00b"}, EscapeCase{"del\x7f", "del\\x7F"},
        EscapeCase{"C:\\q\\x00", "C:\\q\\x00"},
        // Valid UTF-8 stays, up to the last code point; C1 controls and broken forms do not.
        EscapeCase{"Gr\xc3\xbc\xc3\x9f"
                   "e \xe6\x97\xa5 \xf4\x8f\xbf\xbf",
                   "Gr\xc3\xbc\xc3\x9f"
                   "e \xe6\x97\xa5 \xf4\x8f\xbf\xbf"},
        EscapeCase{"csi\xc2\x9b"
                   "2J nbsp\xc2\xa0",
                   "csi\\xC2\\x9B2J nbsp\xc2\xa0"},
        EscapeCase{"lone\x80 cut\xe6\x97", "lone\\x80 cut\\xE6\\x97"},
        // The marks that turn the text's direction round, invisible; their neighbours stay.
        EscapeCase{"a\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9"
                   "b",
                   "a\\xE2\\x80\\x8E\\xE2\\x80\\x8F\\xE2\\x80\\xAA\\xE2\\x80\\xAE\\xE2\\x81\\xA6"
                   "\\xE2\\x81\\xA9b"},
        EscapeCase{"\xe2\x80\x8d \xe2\x80\x90 \xe2\x80\xa9 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa",
                   "\xe2\x80\x8d \xe2\x80\x90 \xe2\x80\xa9 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa"},
        EscapeCase{"overlong\xc0\xaf surrogate\xed\xa0\x80 big\xf4\x90\x80\x80",
                   "overlong\\xC0\\xAF surrogate\\xED\\xA0\\x80 big\\xF4\\x90\\x80\\x80"}));

struct HexCaseRow {
  std::uint64_t value;
  int digits;
  HexCase letters;
  const char* text;
};

class HexDigitsTest : public ::testing::TestWithParam<HexCaseRow> {};

TEST_P(HexDigitsTest, WritesTheLowDigitsWithLeadingZeros) {
  EXPECT_EQ(hexDigits(GetParam().value, GetParam().digits, GetParam().letters), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, HexDigitsTest,
                         ::testing::Values(HexCaseRow{0xC0000005, 8, HexCase::kUpper, "C0000005"},
                                           HexCaseRow{0xc0000005, 8, HexCase::kLower, "c0000005"},
                                           HexCaseRow{0x1F, 8, HexCase::kLower, "0000001f"},
                                           HexCaseRow{0xABCDE, 2, HexCase::kUpper, "DE"},
                                           HexCaseRow{0xFFFFFFFFFFFFFFFF, 16, HexCase::kLower,
                                                      "ffffffffffffffff"},
                                           HexCaseRow{7, 0, HexCase::kLower, ""}));

TEST(LowerHexTest, TwoDigitsPerByte) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(lowerHex(bytes, sizeof bytes), "000fa0ff");
  EXPECT_EQ(lowerHex(bytes, 0), "");
}

TEST(FirstWithNulTest, FindsTheFirstTextHoldingANul) {
  const std::vector<std::string> texts = {"a", std::string("b\0c", 3), std::string("\0", 1)};
  EXPECT_EQ(firstWithNul(texts), &texts[1]);
  EXPECT_EQ(firstWithNul(std::span(texts).first(1)), nullptr);
  EXPECT_EQ(firstWithNul({}), nullptr);
}

}  // namespace
}  // namespace qm
