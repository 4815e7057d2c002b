// Tests of the UTF-16 conversions and the API form of paths.
#include "launcher/platform/win32/wide.h"

#include <gtest/gtest.h>

namespace qm::platform {
namespace {

// Checks the conversions with characters of two, three and four UTF-8 bytes, the last a surrogate
// pair in UTF-16, and the path form with paths on both sides of the length limit.
TEST(WideTest, RoundTripsUtf8) {
  std::string text = "Grüße, 日本, 😀";
  EXPECT_EQ(toUtf8(toWide(text)), text);
  EXPECT_EQ(toWide("é"), L"\u00e9");
}

TEST(ToApiPathTest, PrefixesLongAbsolutePathsOnly) {
  std::string shortPath = "C:\\q\\node";
  EXPECT_EQ(toApiPath(shortPath), L"C:\\q\\node");
  // 3 + 250 + 2 = 255 bytes, past the limit of 248.
  std::string longPath = "C:\\" + std::string(250, 'a') + "/x";
  EXPECT_EQ(toApiPath(longPath), L"\\\\?\\C:\\" + std::wstring(250, L'a') + L"\\x");
  std::string unc = "\\\\server\\share\\" + std::string(250, 'b');
  EXPECT_EQ(toApiPath(unc), L"\\\\?\\UNC\\server\\share\\" + std::wstring(250, L'b'));
  std::string prefixed = "\\\\?\\C:\\" + std::string(250, 'c');
  EXPECT_EQ(toApiPath(prefixed), toWide(prefixed));
  // Long enough for the prefix, but relative, so it passes through without one.
  std::string relative(300, 'r');
  EXPECT_EQ(toApiPath(relative), toWide(relative));
}

}  // namespace
}  // namespace qm::platform
