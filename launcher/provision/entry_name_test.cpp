// Tests of the entry name check, in both path styles.
#include "launcher/provision/entry_name.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::provision {
namespace {

// One entry name with the verdict expected in each path style. No row is accepted for Windows and
// refused for POSIX, as the Windows rules only add refusals.
struct NameCase {
  const char* label;
  // A std::string, not a char pointer, because some rows contain a NUL byte. Their `s` literals
  // keep the full length, where a pointer would end the name at the NUL and hide what is tested.
  std::string name;
  bool safeOnPosix;
  bool safeOnWindows;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class EntryNameTest : public ::testing::TestWithParam<NameCase> {};

// Each name goes through both styles in one test. EXPECT, not ASSERT, lets the Windows verdict be
// reported even when the POSIX one is wrong.
TEST_P(EntryNameTest, DecidesPerPathStyle) {
  const NameCase& c = GetParam();
  EXPECT_EQ(isSafeEntryName(c.name, PathStyle::kPosix), c.safeOnPosix) << c.name;
  EXPECT_EQ(isSafeEntryName(c.name, PathStyle::kWindows), c.safeOnWindows) << c.name;
}

using namespace std::string_literals;

// A device name is compared after cutting at the first full stop and dropping trailing spaces:
// "aux .tar.gz" gives "aux " and then "aux", which is refused. "console.txt" gives "console" and
// passes, as does "com10", because a port takes exactly one digit. "." and ".." are let through
// before the trailing-dot rule, so "a/../b/./c" passes while "dir./x" does not. The empty element
// after the slash of "node/lib/" is skipped. On POSIX a backslash or a colon is an ordinary
// character, hence the many names refused for Windows alone.
INSTANTIATE_TEST_SUITE_P(
    Names, EntryNameTest,
    ::testing::Values(
        NameCase{"Plain", "node/bin/node", true, true}, NameCase{"Folder", "node/lib/", true, true},
        NameCase{"DotsLeftToContainment", "a/../b/./c", true, true},
        NameCase{"DotInside", "lib/.hidden/v1.2.3", true, true},
        NameCase{"DeviceNameAsPrefixOnly", "console.txt", true, true},
        NameCase{"DeviceNameInsideElement", "nullable/com10", true, true},
        NameCase{"Unicode", "docs/\xC3\xBC\x62\x65r.txt", true, true},
        NameCase{"Absolute", "/etc/x", false, false}, NameCase{"Nul", "a\0b"s, false, false},
        NameCase{"NulAtEnd", "a.txt\0"s, false, false},
        NameCase{"DriveAbsolute", "C:\\x", true, false},
        NameCase{"DriveRelative", "C:x", true, false},
        NameCase{"DriveForwardSlash", "C:/x", true, false},
        NameCase{"Unc", "\\\\server\\share\\x", true, false},
        NameCase{"BackslashRooted", "\\x", true, false},
        NameCase{"AlternateStream", "a:b", true, false},
        NameCase{"StreamType", "file.txt::$DATA", true, false},
        NameCase{"Device", "CON", true, false}, NameCase{"DeviceAnyCase", "sub/nUl", true, false},
        NameCase{"DeviceWithExtension", "sub/nul.txt", true, false},
        NameCase{"DeviceSpaceBeforeExtension", "aux .tar.gz", true, false},
        NameCase{"DeviceAsFolder", "prn/x.txt", true, false},
        NameCase{"ComPort", "com1.log", true, false}, NameCase{"LptPort", "LPT9", true, false},
        NameCase{"SuperscriptPort", "COM\xC2\xB9", true, false},
        NameCase{"ComZero", "COM0", true, false},
        NameCase{"LptZeroWithExtension", "lpt0.txt", true, false},
        NameCase{"ComZeroSpaceBeforeExtension", "Com0 .tar.gz", true, false},
        NameCase{"ComZeroAsFolder", "com0/x.txt", true, false},
        NameCase{"LptSuperscriptOneWithExtensions", "LPT\xC2\xB9.txt.gz", true, false},
        NameCase{"LptSuperscriptTwoAnyCase", "lPt\xC2\xB2.log", true, false},
        NameCase{"ComSuperscriptThreeInFolder", "sub/cOM\xC2\xB3", true, false},
        NameCase{"PortWithoutNumber", "com.txt", true, true},
        NameCase{"PortTwoZeros", "LPT00", true, true},
        // Of the superscript digits, Windows takes only the ISO 8859-1 ones (¹ ² ³) for digits.
        NameCase{"PortSuperscriptZero", "LPT\xE2\x81\xB0", true, true},
        NameCase{"PortSuperscriptFour", "com\xE2\x81\xB4.txt", true, true},
        NameCase{"ConsoleInput", "conin$", true, false},
        NameCase{"TrailingDot", "dir./x", true, false},
        NameCase{"TrailingSpace", "x ", true, false}, NameCase{"Wildcard", "a*b", true, false},
        NameCase{"Question", "a?b", true, false},
        NameCase{"ControlCharacter", "a\tb", true, false}),
    [](const ::testing::TestParamInfo<NameCase>& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace qm::provision
