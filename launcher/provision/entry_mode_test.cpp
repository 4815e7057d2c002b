// Tests of the entry mode mapping.
#include "launcher/provision/entry_mode.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::provision {
namespace {

// One row of the table: the record fields that entryMode() reads and the mode it must return.
struct ModeCase {
  const char* label;
  // Goes into the high byte of the 16-bit `versionMadeBy`, so it has to stay below 256.
  unsigned host;
  // Rows for Unix and macOS hosts shift a Unix mode into the upper 16 bits; rows for DOS-like
  // hosts use the low byte.
  std::uint32_t attributes;
  const char* name;
  EntryMode expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing row, where
// it would otherwise dump the struct's bytes.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.label; }

class EntryModeTest : public ::testing::TestWithParam<ModeCase> {};

// Host 3 becomes 3 * 256 + 63 = 831, from which entryMode() must recover 3 by shifting right by 8.
TEST_P(EntryModeTest, FollowsHostAndAttributes) {
  const ModeCase& c = GetParam();
  // The low byte (the format version) must not matter.
  std::uint16_t madeBy = static_cast<std::uint16_t>(c.host << 8 | 63);
  // The defaulted operator== compares kind and permission together, so a row fails if either is
  // wrong.
  EXPECT_EQ(entryMode(madeBy, c.attributes, c.name), c.expected);
}

constexpr EntryKind kFile = EntryKind::kFile;
constexpr EntryKind kDir = EntryKind::kDirectory;

// Read-only takes 0222 away, so 0777 becomes 0555 and 0666 becomes 0444. For 0107755 the mask
// 01777 leaves 01755: the sticky bit stays and the two set-ID bits go. A trailing slash changes
// the kind alone, which is why a folder can end up with a file's 0644 or 0666. A Unix mode without
// type bits is kSpecial, not a plain file. Labels become test names, so each must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Hosts, EntryModeTest,
    ::testing::Values(
        ModeCase{"DosFile", 0, 0x20, "a.txt", {kFile, 0666}},
        ModeCase{"DosReadOnlyFile", 0, 0x21, "a.txt", {kFile, 0444}},
        ModeCase{"DosDirectory", 0, 0x10, "d", {kDir, 0777}},
        ModeCase{"DosReadOnlyDirectory", 0, 0x11, "d/", {kDir, 0555}},
        // Hidden and system bits carry no permission.
        ModeCase{"DosHiddenSystem", 0, 0x06, "a", {kFile, 0666}},
        // Bits above the attribute byte are ignored for these hosts.
        ModeCase{"DosHighBitsIgnored", 0, 0x81ED0000, "a", {kFile, 0666}},
        ModeCase{"NtfsReadOnly", 11, 0x01, "a", {kFile, 0444}},
        ModeCase{"VfatDirectory", 14, 0x10, "d", {kDir, 0777}},
        ModeCase{"UnixFile644", 3, 0100644u << 16, "a", {kFile, 0644}},
        ModeCase{"UnixExecutable", 3, 0100755u << 16, "bin/node", {kFile, 0755}},
        ModeCase{"UnixReadOnly", 3, 0100444u << 16, "a", {kFile, 0444}},
        ModeCase{"UnixDirectory", 3, 040755u << 16 | 0x10, "d/", {kDir, 0755}},
        ModeCase{"UnixDirectoryWithoutSlash", 3, 040700u << 16, "d", {kDir, 0700}},
        ModeCase{"UnixSymlink", 3, 0120777u << 16, "link", {EntryKind::kSymlink, 0777}},
        ModeCase{"UnixSetuidSetgidDroppedStickyKept", 3, 0107755u << 16, "a", {kFile, 01755}},
        ModeCase{"UnixSetuidAloneDropped", 3, 0104755u << 16, "bin/tool", {kFile, 0755}},
        ModeCase{"UnixFifo", 3, 0010644u << 16, "p", {EntryKind::kSpecial, 0644}},
        ModeCase{"UnixNoTypeBits", 3, 0644u << 16, "a", {EntryKind::kSpecial, 0644}},
        // The DOS attribute byte means nothing for a Unix host.
        ModeCase{"UnixIgnoresDosBits", 3, 0100644u << 16 | 0x11, "a", {kFile, 0644}},
        ModeCase{"MacOsFile", 19, 0100640u << 16, "a", {kFile, 0640}},
        ModeCase{"OtherHostFile", 10, 0100644u << 16 | 0x10, "a", {kFile, 0}},
        ModeCase{"OtherHostSlash", 7, 0, "d/", {kDir, 0}},
        ModeCase{"SlashMakesUnixFileADirectory", 3, 0100644u << 16, "d/", {kDir, 0644}},
        ModeCase{"SlashMakesDosFileADirectory", 0, 0x00, "d/", {kDir, 0666}}),
    [](const ::testing::TestParamInfo<ModeCase>& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace qm::provision
