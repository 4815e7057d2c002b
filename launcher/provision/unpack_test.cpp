// Tests of unpacking: layouts, modes, refusals and failures part-way.
#include "launcher/provision/unpack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "launcher/base/path.h"
#include "launcher/base/text.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"
#include "launcher/testing/temp_dir.h"
#include "launcher/testing/unavailable.h"
#include "launcher/testing/zip_builder.h"

namespace qm::provision {
namespace {

using testing::buildZip;
using ::testing::ElementsAreArray;
using testing::fixturePath;
using ::testing::HasSubstr;
using testing::TestArchive;
using testing::TestEntry;

bool posix() { return platform::pathStyle() == PathStyle::kPosix; }

std::string join(std::string_view a, std::string_view b) {
  return joinPath({a, b}, platform::pathStyle());
}

std::string contentOf(const std::string& path) {
  Result<std::string> data = platform::readFile(path);
  EXPECT_TRUE(data) << data.error().message();
  return data.value_or("<unreadable>");
}

// The files below `root`, as sorted relative paths with `/`.
std::vector<std::string> filesUnder(const std::string& root) {
  std::vector<std::string> out;
  const std::filesystem::path base(root);
  for (const auto& item : std::filesystem::recursive_directory_iterator(base)) {
    if (!item.is_directory()) out.push_back(item.path().lexically_relative(base).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

unsigned permissionsOf(const std::string& path) {
  return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 07777;
}

struct PyArchive {
  const char* file;
  std::vector<std::string> files;
};

void PrintTo(const PyArchive& c, std::ostream* os) { *os << c.file; }

class PythonArchiveTest : public ::testing::TestWithParam<PyArchive> {};

TEST_P(PythonArchiveTest, ExtractsTheTreeItWasMadeFrom) {
  qm::testing::TempDir dir;
  std::string dest = dir.join("out");
  Error e = unzip(fixturePath(GetParam().file), dest);
  ASSERT_FALSE(e) << e.message();
  std::vector<std::string> expected = GetParam().files;
  std::sort(expected.begin(), expected.end());
  EXPECT_THAT(filesUnder(dest), ElementsAreArray(expected));
  for (const std::string& name : GetParam().files) {
    EXPECT_EQ(contentOf(join(dest, name)), contentOf(join(fixturePath("ref"), name))) << name;
    EXPECT_EQ(platform::isReadOnly(join(dest, name)), false) << name;
  }
}

const std::vector<std::string> kTree = {"top/a.txt", "top/sub/b.bin", "top/sub/deeper/c.txt",
                                        "top/empty.txt"};

INSTANTIATE_TEST_SUITE_P(Python, PythonArchiveTest,
                         ::testing::Values(PyArchive{"py_stored.zip", kTree},
                                           PyArchive{"py_stored_nodirs.zip", kTree},
                                           PyArchive{"py_deflated.zip", kTree},
                                           PyArchive{"py_deflated_nodirs.zip", kTree},
                                           PyArchive{"py_zip64.zip", kTree},
                                           PyArchive{"py_comment.zip", {"top/a.txt"}}),
                         [](const ::testing::TestParamInfo<PyArchive>& p) {
                           std::string name = p.param.file;
                           return name.substr(0, name.find('.'));
                         });

TEST(UnzipTest, ExtractsMembersLyingPastFourGibibytes) {
  qm::testing::TempDir dir;
  Error e = unzip(fixturePath("py_offset_past_4gib.zip"), dir.path());
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(contentOf(dir.join("far/a.txt")), contentOf(join(fixturePath("ref"), "top/a.txt")));
  EXPECT_EQ(contentOf(dir.join("far/c.txt")),
            contentOf(join(fixturePath("ref"), "top/sub/deeper/c.txt")));
}

TEST(UnzipTest, EmptyArchiveCreatesOnlyTheDestination) {
  qm::testing::TempDir dir;
  std::string dest = dir.join("a/b/c");
  Error e = unzip(fixturePath("py_empty.zip"), dest + "/../c/");
  ASSERT_FALSE(e) << e.message();
  EXPECT_TRUE(platform::isDirectory(dest));
  EXPECT_TRUE(filesUnder(dir.path()).empty());
}

class UnixToolArchiveTest : public ::testing::TestWithParam<const char*> {};

TEST_P(UnixToolArchiveTest, AppliesModesAndWritesLinksAsFiles) {
  qm::testing::TempDir dir;
  Error e = unzip(fixturePath(GetParam()), dir.path());
  ASSERT_FALSE(e) << e.message();
  for (const char* name :
       {"tool/readme.txt", "tool/bin/run", "tool/locked.txt", "tool/bin/data.bin"}) {
    EXPECT_EQ(contentOf(dir.join(name)), contentOf(join(fixturePath("ref"), name))) << name;
  }
  // A link becomes a plain file holding the link's target.
  EXPECT_EQ(contentOf(dir.join("tool/link")), "readme.txt");
  EXPECT_EQ(platform::isReadOnly(dir.join("tool/locked.txt")), true);
  EXPECT_EQ(platform::isReadOnly(dir.join("tool/readme.txt")), false);
  EXPECT_EQ(platform::isReadOnly(dir.join("tool/bin/run")), false);
  if (posix()) {
    EXPECT_EQ(permissionsOf(dir.join("tool/bin/run")), 0755u);
    EXPECT_EQ(permissionsOf(dir.join("tool/readme.txt")), 0644u);
    EXPECT_EQ(permissionsOf(dir.join("tool/locked.txt")), 0444u);
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, UnixToolArchiveTest,
                         ::testing::Values("infozip.zip", "infozip_zip64.zip", "infozip_sfx.zip",
                                           "bsdtar.zip"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string name = p.param;
                           return name.substr(0, name.find('.'));
                         });

TEST(UnzipTest, MsDosReadOnlyAttributeMakesAReadOnlyFile) {
  qm::testing::TempDir dir;
  Error e = unzip(fixturePath("py_msdos.zip"), dir.path());
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(contentOf(dir.join("dos/ro.txt")), "read only\n");
  EXPECT_EQ(platform::isReadOnly(dir.join("dos/ro.txt")), true);
  EXPECT_EQ(platform::isReadOnly(dir.join("dos/rw.txt")), false);
  if (posix()) {
    EXPECT_EQ(permissionsOf(dir.join("dos/ro.txt")) & 0222, 0u);
  }
}

TEST(UnzipTest, HostWithoutPermissionsGivesReadOnlyFiles) {
  qm::testing::TempDir dir;
  Error e = unzip(fixturePath("py_other_host.zip"), dir.path());
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(contentOf(dir.join("other/file.txt")), "other host\n");
  EXPECT_EQ(platform::isReadOnly(dir.join("other/file.txt")), true);
}

struct HostileName {
  const char* label;
  std::string name;
  bool refusedOnPosix;
  bool refusedOnWindows;
};

void PrintTo(const HostileName& c, std::ostream* os) { *os << c.label; }

class HostileNameTest : public ::testing::TestWithParam<HostileName> {};

TEST_P(HostileNameTest, IsRefusedBeforeAnythingIsWrittenOrStaysInside) {
  const HostileName& c = GetParam();
  qm::testing::TempDir dir;
  std::string dest = dir.join("dest");
  // Enough entries in front that the refusal comes late in the archive.
  std::vector<TestEntry> entries;
  for (int i = 0; i < 40; ++i) {
    entries.push_back(TestEntry{.name = "before/" + std::to_string(i) + ".txt", .data = "1"});
  }
  entries.push_back(TestEntry{.name = c.name, .data = "evil"});
  entries.push_back(TestEntry{.name = "after.txt", .data = "2"});
  dir.write("x.zip", buildZip({.entries = entries}));
  Error e = unzip(dir.join("x.zip"), dest);
  const bool refused = posix() ? c.refusedOnPosix : c.refusedOnWindows;
  if (refused) {
    ASSERT_TRUE(e);
    // The name is the archive's: the message holds it escaped.
    EXPECT_EQ(e.message(), "illegal file path: " + escapeControls(join(dest, c.name)));
    EXPECT_THAT(filesUnder(dir.path()), ElementsAreArray({"x.zip"}));
    EXPECT_FALSE(platform::isDirectory(dest));
  } else {
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(contentOf(join(dest, "before/39.txt")), "1");
    EXPECT_EQ(contentOf(join(dest, "after.txt")), "2");
    // Nothing lands beside the destination, whatever the name.
    std::vector<std::string> outside;
    for (const std::string& f : filesUnder(dir.path())) {
      if (!f.starts_with("dest/") && f != "x.zip") outside.push_back(f);
    }
    EXPECT_THAT(outside, ::testing::IsEmpty());
  }
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Names, HostileNameTest,
    ::testing::Values(HostileName{"ParentFirst", "../x", true, true},
                      HostileName{"ParentLater", "a/../../x", true, true},
                      HostileName{"DestinationItself", "./", true, true},
                      HostileName{"Empty", "", true, true},
                      HostileName{"Absolute", "/etc/x", true, true},
                      HostileName{"Nul", "a\0b"s, true, true},
                      HostileName{"ClimbsBackIn", "a/../inside.txt", false, false},
                      // On POSIX a backslash and a colon are ordinary name characters.
                      HostileName{"BackslashParent", "..\\x", false, true},
                      HostileName{"DriveAbsolute", "C:\\x", false, true},
                      HostileName{"DriveRelative", "C:x", false, true},
                      HostileName{"Unc", "\\\\server\\share\\x", false, true},
                      HostileName{"AlternateStream", "a:b", false, true},
                      HostileName{"Device", "CON", false, true},
                      HostileName{"DeviceWithExtension", "sub/nul.txt", false, true},
                      HostileName{"TrailingDot", "x.", false, true},
                      HostileName{"TrailingSpace", "x ", false, true}),
    [](const ::testing::TestParamInfo<HostileName>& p) { return std::string(p.param.label); });

// One deflated member of a million bytes and 19 more central records pointing at it: a few
// kilobytes that would unpack to 20 MB.
std::string oneMemberTwentyTimes(bool sameName) {
  std::vector<TestEntry> entries;
  for (int i = 0; i < 20; ++i) {
    TestEntry entry{.name = sameName ? "m" : "m" + std::to_string(i),
                    .data = std::string(1'000'000, 'z'),
                    .deflate = true};
    if (i > 0) entry.centralOnlyAt = 0;
    entries.push_back(std::move(entry));
  }
  return buildZip({.entries = entries});
}

// Forty good members, then `last`.
std::string afterForty(TestEntry last) {
  std::vector<TestEntry> entries;
  for (int i = 0; i < 40; ++i) {
    entries.push_back(TestEntry{.name = "before/" + std::to_string(i) + ".txt", .data = "1"});
  }
  entries.push_back(std::move(last));
  return buildZip({.entries = entries});
}

struct RefusedArchive {
  const char* label;
  std::string bytes;
  const char* message;  // After the archive's path.
};

void PrintTo(const RefusedArchive& c, std::ostream* os) { *os << c.label; }

class RefusedArchiveTest : public ::testing::TestWithParam<RefusedArchive> {};

TEST_P(RefusedArchiveTest, WritesNothing) {
  qm::testing::TempDir dir;
  const std::string dest = dir.join("dest");
  dir.write("x.zip", GetParam().bytes);
  Error e = unzip(dir.join("x.zip"), dest);
  ASSERT_TRUE(e);
  EXPECT_THAT(e.message(), HasSubstr(dir.join("x.zip") + ": " + GetParam().message));
  EXPECT_THAT(filesUnder(dir.path()), ElementsAreArray({"x.zip"}));
  EXPECT_FALSE(platform::isDirectory(dest));
}

INSTANTIATE_TEST_SUITE_P(
    Archives, RefusedArchiveTest,
    ::testing::Values(
        RefusedArchive{"OneMemberTwentyTimes", oneMemberTwentyTimes(true),
                       "entry m: overlaps entry m"},
        RefusedArchive{"OneMemberUnderTwentyNames", oneMemberTwentyTimes(false),
                       "entry m1: overlaps entry m0"},
        RefusedArchive{
            "LocalNameDiffersLate",
            afterForty(TestEntry{.name = "late.txt", .data = "x", .localName = "LATE.TXT"}),
            "entry late.txt: local header names it LATE.TXT"},
        RefusedArchive{"LocalCrcDiffersLate",
                       afterForty(TestEntry{.name = "late.txt", .data = "x", .localCrc = 1}),
                       "entry late.txt: local header gives CRC-32 0x00000001"},
        RefusedArchive{
            "LocalSizeDiffersLate",
            afterForty(TestEntry{.name = "late.txt", .data = "xyz", .localSize = 2}),
            "entry late.txt: local header gives uncompressed size 2, the central directory 3"},
        RefusedArchive{
            "OverlapLate",
            afterForty(TestEntry{.name = "before/0.txt", .data = "1", .centralOnlyAt = 0}),
            "entry before/0.txt: overlaps entry before/0.txt"},
        RefusedArchive{"SizesOverSixtyFourGibibytes",
                       afterForty(TestEntry{.name = "huge", .size = 64ull << 30, .zip64 = true}),
                       "entry huge: the entries' unpacked sizes add up to more than"}),
    [](const ::testing::TestParamInfo<RefusedArchive>& p) { return std::string(p.param.label); });

class TwoWayArchiveTest : public ::testing::TestWithParam<const char*> {};

// Archives that the reference readers read two ways: refused before the destination is made.
TEST_P(TwoWayArchiveTest, WritesNothing) {
  qm::testing::TempDir dir;
  Result<std::string> bytes = platform::readFile(fixturePath(GetParam()));
  ASSERT_TRUE(bytes) << bytes.error().message();
  dir.write("x.zip", *bytes);
  Error e = unzip(dir.join("x.zip"), dir.join("dest"));
  ASSERT_TRUE(e);
  EXPECT_THAT(e.message(), HasSubstr(dir.join("x.zip") + ": "));
  EXPECT_THAT(filesUnder(dir.path()), ElementsAreArray({"x.zip"}));
  EXPECT_FALSE(platform::isDirectory(dir.join("dest")));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TwoWayArchiveTest,
                         ::testing::Values("hidden_member_in_a_gap.zip",
                                           "hidden_member_in_front.zip",
                                           "hidden_member_behind_a_fake_descriptor.zip",
                                           "descriptor_flag_local_only.zip",
                                           "descriptor_differs.zip"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string name = p.param;
                           return name.substr(0, name.find('.'));
                         });

struct EntryOrder {
  const char* label;
  std::vector<TestEntry> entries;
  // The files that come out and their content.
  std::vector<std::pair<std::string, std::string>> files;
  // The error's start, after what the destination's path gives ("" for none), then the path of
  // the entry it names.
  std::optional<std::pair<std::string, std::string>> error{};
};

void PrintTo(const EntryOrder& c, std::ostream* os) { *os << c.label; }

class EntryOrderTest : public ::testing::TestWithParam<EntryOrder> {};

TestEntry folder(std::string name) {
  return TestEntry{.name = std::move(name), .externalAttributes = 040755u << 16};
}

// Whatever the threads do, the outcome is that of writing the entries one after the other.
TEST_P(EntryOrderTest, ComesOutAsInEntryOrder) {
  const EntryOrder& c = GetParam();
  qm::testing::TempDir dir;
  std::vector<TestEntry> entries;
  std::vector<std::pair<std::string, std::string>> expected = c.files;
  // Files in front and behind for the threads to work on meanwhile.
  for (int i = 0; i < 20; ++i) {
    const std::string name = "pad/" + std::to_string(i);
    entries.push_back(TestEntry{.name = name, .data = name, .deflate = true});
    expected.emplace_back(name, name);
  }
  entries.insert(entries.end(), c.entries.begin(), c.entries.end());
  if (!c.error) {
    entries.push_back(TestEntry{.name = "tail", .data = "t"});
    expected.emplace_back("tail", "t");
  }
  dir.write("x.zip", buildZip({.entries = entries}));
  const std::string out = dir.join("out");
  Error e = unzip(dir.join("x.zip"), out);
  if (c.error) {
    ASSERT_TRUE(e);
    EXPECT_THAT(e.message(), ::testing::StartsWith(c.error->first + join(out, c.error->second)));
  } else {
    ASSERT_FALSE(e) << e.message();
  }
  std::vector<std::string> names;
  for (const auto& [name, data] : expected) {
    names.push_back(name);
    EXPECT_EQ(contentOf(join(out, name)), data) << name;
  }
  std::sort(names.begin(), names.end());
  EXPECT_THAT(filesUnder(out), ElementsAreArray(names));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, EntryOrderTest,
    ::testing::Values(
        // The folder cannot be made where the file already is, and a folder entry that fails
        // is passed over.
        EntryOrder{"FileThenFolder",
                   {TestEntry{.name = "x", .data = "file"}, folder("x/")},
                   {{"x", "file"}}},
        // One name on Windows; two on POSIX, where the folder is made beside the file.
        EntryOrder{"FileThenFolderInOtherCase",
                   {TestEntry{.name = "X", .data = "file"}, folder("x/")},
                   {{"X", "file"}}},
        EntryOrder{"RepeatedFileThenFolder",
                   {TestEntry{.name = "a", .data = "1"}, TestEntry{.name = "a", .data = "2"},
                    folder("a/")},
                   {{"a", "2"}}},
        EntryOrder{"FolderThenFile",
                   {folder("x/"), TestEntry{.name = "x", .data = "file"}},
                   {},
                   std::pair{"open ", "x"}},
        // The file inside cannot have its folder where the file already is.
        EntryOrder{"FileThenFileInside",
                   {TestEntry{.name = "x", .data = "file"}, TestEntry{.name = "x/y", .data = "y"}},
                   {{"x", "file"}},
                   std::pair{"mkdir ", "x"}},
        EntryOrder{"FileThenFolderThenFileInside",
                   {TestEntry{.name = "x", .data = "file"}, folder("x/"),
                    TestEntry{.name = "x/y", .data = "y"}},
                   {{"x", "file"}},
                   std::pair{"mkdir ", "x"}}),
    [](const ::testing::TestParamInfo<EntryOrder>& p) { return std::string(p.param.label); });

// A large member whose CRC-32 is wrong: its failure shows only after all of it is written.
TestEntry slowCrcFailure(std::string name) {
  std::string data;
  for (int i = 0; i < 200000; ++i) data += std::to_string(i * 7919 % 10007);
  return TestEntry{.name = std::move(name), .data = data, .deflate = true, .crc = 0x12345678};
}

struct TwoFailures {
  const char* label;
  TestEntry early;
  TestEntry late;
  const char* expected;
};

void PrintTo(const TwoFailures& c, std::ostream* os) { *os << c.label; }

class TwoFailuresTest : public ::testing::TestWithParam<TwoFailures> {};

TEST_P(TwoFailuresTest, TheEarlierEntryNamesTheErrorWhateverTheTiming) {
  const TwoFailures& c = GetParam();
  qm::testing::TempDir dir;
  std::vector<TestEntry> entries;
  entries.push_back(TestEntry{.name = "first.txt", .data = "a"});
  entries.push_back(c.early);
  for (int i = 0; i < 30; ++i) {
    entries.push_back(TestEntry{.name = "mid/" + std::to_string(i), .data = "m", .deflate = true});
  }
  entries.push_back(c.late);
  dir.write("x.zip", buildZip({.entries = entries}));
  for (int attempt = 0; attempt < 25; ++attempt) {
    const std::string out = dir.join("out" + std::to_string(attempt));
    Error e = unzip(dir.join("x.zip"), out);
    ASSERT_TRUE(e);
    ASSERT_THAT(e.message(), HasSubstr(c.expected)) << "attempt " << attempt;
    // Entries before the failing one are all written.
    EXPECT_EQ(contentOf(join(out, "first.txt")), "a");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, TwoFailuresTest,
    ::testing::Values(
        TwoFailures{"SlowCrcBeforeFastMethod", slowCrcFailure("early.bin"),
                    TestEntry{.name = "late.bz2", .data = "b", .method = 12},
                    "entry early.bin: CRC-32 mismatch"},
        TwoFailures{"MethodBeforeCrc", TestEntry{.name = "early.bz2", .data = "b", .method = 12},
                    slowCrcFailure("late.bin"), "entry early.bz2: compression method 12"},
        TwoFailures{"SlowCrcBeforeEncrypted", slowCrcFailure("early.bin"),
                    TestEntry{.name = "late.txt", .data = "s", .flags = 1},
                    "entry early.bin: CRC-32 mismatch"},
        TwoFailures{"SizeBeforeStoredSize",
                    TestEntry{.name = "early", .data = "12345", .deflate = true, .size = 6},
                    TestEntry{.name = "late", .data = "12345", .size = 3},
                    "entry early: size mismatch"}),
    [](const ::testing::TestParamInfo<TwoFailures>& p) { return std::string(p.param.label); });

TEST(UnzipTest, ProgressIsToldOnTheCallingThreadAndEndsAtTheTotal) {
  qm::testing::TempDir dir;
  std::vector<TestEntry> entries;
  entries.push_back(TestEntry{.name = "d/", .externalAttributes = 040755u << 16});
  for (int i = 0; i < 120; ++i) {
    entries.push_back(TestEntry{
        .name = "d/" + std::to_string(i), .data = std::string(i * 50, 'x'), .deflate = i % 2 == 0});
  }
  dir.write("x.zip", buildZip({.entries = entries}));
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::size_t> counts;
  Error e = unzip(dir.join("x.zip"), dir.join("out"), [&](std::size_t done, std::size_t total) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(total, entries.size());
    // What is reported is already on disk.
    EXPECT_GE(filesUnder(dir.join("out")).size() + 1, done);
    counts.push_back(done);
  });
  ASSERT_FALSE(e) << e.message();
  ASSERT_FALSE(counts.empty());
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
  EXPECT_EQ(std::adjacent_find(counts.begin(), counts.end()), counts.end());
  EXPECT_EQ(counts.back(), entries.size());
}

TEST(UnzipTest, ProgressNeverCountsPastTheWrittenEntriesOnFailure) {
  qm::testing::TempDir dir;
  dir.write("x.zip", buildZip({.entries = {TestEntry{.name = "a.txt", .data = "a"},
                                           TestEntry{.name = "b.bz2", .data = "b", .method = 12},
                                           TestEntry{.name = "c.txt", .data = "c"}}}));
  std::vector<std::size_t> counts;
  Error e = unzip(dir.join("x.zip"), dir.join("out"),
                  [&](std::size_t done, std::size_t) { counts.push_back(done); });
  ASSERT_TRUE(e);
  EXPECT_THAT(e.message(), HasSubstr("entry b.bz2: compression method 12 is not supported"));
  EXPECT_EQ(contentOf(dir.join("out/a.txt")), "a");
  for (std::size_t done : counts) EXPECT_LE(done, 2u);
}

// Many members in many folders, no folder entries, and a name used three times, as several
// threads write them: each file holds its own entry's bytes, the last of a repeated name wins.
TEST(UnzipTest, ManyEntriesComeOutAsTheyWentIn) {
  qm::testing::TempDir dir;
  std::vector<TestEntry> entries;
  std::vector<std::pair<std::string, std::string>> expected;
  for (int i = 0; i < 600; ++i) {
    const std::string name = formatText(
        "f%s/g%s/%s.txt", {std::to_string(i % 23), std::to_string(i % 7), std::to_string(i)});
    std::string data;
    for (int j = 0; j < (i * 37) % 3000; ++j) data += static_cast<char>('a' + (i + j) % 26);
    entries.push_back(TestEntry{.name = name, .data = data, .deflate = i % 3 != 0});
    expected.emplace_back(name, data);
    if (i % 200 == 100) {
      entries.push_back(TestEntry{.name = "same.txt", .data = std::to_string(i), .deflate = true});
    }
  }
  expected.emplace_back("same.txt", "500");
  dir.write("x.zip", buildZip({.entries = entries}));
  Error e = unzip(dir.join("x.zip"), dir.join("out"));
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(filesUnder(dir.join("out")).size(), expected.size());
  for (const auto& [name, data] : expected) {
    ASSERT_EQ(contentOf(dir.join("out/" + name)), data) << name;
  }
}

// Numbers enough that a member spans many reads.
std::string largeData() {
  std::string data;
  for (int i = 0; i < 50000; ++i) data += std::to_string(i * 7919 % 10007);
  return data;
}

// Numbers enough that a member is written on a thread of its own while it inflates, some 3 MiB
// that do not repeat within a buffer.
std::string largerData() {
  std::string data;
  for (std::uint64_t i = 0; data.size() < (std::size_t{3} << 20); ++i) {
    data += std::to_string(i * 7919 % 1000003);
  }
  return data;
}

struct BrokenMember {
  const char* label;
  std::vector<TestEntry> entries;
  const char* expected;  // A piece of the message.
  // A file that is written whole before its entry fails, and its content.
  std::optional<std::pair<std::string, std::string>> written{};
};

void PrintTo(const BrokenMember& c, std::ostream* os) { *os << c.label; }

class BrokenMemberTest : public ::testing::TestWithParam<BrokenMember> {};

TEST_P(BrokenMemberTest, IsAnError) {
  const BrokenMember& c = GetParam();
  qm::testing::TempDir dir;
  dir.write("x.zip", buildZip({.entries = c.entries}));
  Error e = unzip(dir.join("x.zip"), dir.join("out"));
  ASSERT_TRUE(e);
  EXPECT_THAT(e.message(), HasSubstr(c.expected));
  if (c.written) {
    EXPECT_EQ(contentOf(dir.join("out/" + c.written->first)), c.written->second);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Members, BrokenMemberTest,
    ::testing::Values(
        BrokenMember{"Encrypted",
                     {TestEntry{.name = "s.txt", .data = "s", .flags = 1}},
                     "entry s.txt: encrypted entries are not supported"},
        BrokenMember{"UnknownMethod",
                     {TestEntry{.name = "b.bz2", .data = "b", .method = 12}},
                     "entry b.bz2: compression method 12 is not supported"},
        BrokenMember{"StoredCrcMismatch",
                     {TestEntry{.name = "d/f.bin", .data = largeData(), .crc = 0x12345678},
                      TestEntry{.name = "next.txt", .data = "n"}},
                     "entry d/f.bin: CRC-32 mismatch (recorded 0x12345678",
                     std::pair{"d/f.bin", largeData()}},
        BrokenMember{
            "DeflatedCrcMismatch",
            {TestEntry{.name = "d/f.bin", .data = largeData(), .deflate = true, .crc = 0x12345678},
             TestEntry{.name = "next.txt", .data = "n"}},
            "entry d/f.bin: CRC-32 mismatch (recorded 0x12345678",
            std::pair{"d/f.bin", largeData()}},
        BrokenMember{"LargeStoredCrcMismatch",
                     {TestEntry{.name = "d/f.bin", .data = largerData(), .crc = 0x12345678},
                      TestEntry{.name = "next.txt", .data = "n"}},
                     "entry d/f.bin: CRC-32 mismatch (recorded 0x12345678",
                     std::pair{"d/f.bin", largerData()}},
        BrokenMember{
            "LargeDeflatedCrcMismatch",
            {TestEntry{.name = "d/f.bin", .data = largerData(), .deflate = true, .crc = 0x12345678},
             TestEntry{.name = "next.txt", .data = "n"}},
            "entry d/f.bin: CRC-32 mismatch (recorded 0x12345678",
            std::pair{"d/f.bin", largerData()}},
        BrokenMember{"LargeDeflatedShorterThanRecorded",
                     {TestEntry{.name = "f",
                                .data = largerData(),
                                .deflate = true,
                                .size = largerData().size() + 1}},
                     "entry f: size mismatch (recorded 3145729 bytes, content has 3145728)",
                     std::pair{"f", largerData()}},
        BrokenMember{"DeflatedShorterThanRecorded",
                     {TestEntry{.name = "f", .data = "12345", .deflate = true, .size = 6}},
                     "entry f: size mismatch (recorded 6 bytes, content has 5)",
                     std::pair{"f", "12345"}},
        BrokenMember{"DeflatedLongerThanRecorded",
                     {TestEntry{.name = "f", .data = "12345", .deflate = true, .size = 3}},
                     "entry f: content is longer than the recorded size 3"},
        BrokenMember{"StoredSizesDisagree",
                     {TestEntry{.name = "f", .data = "12345", .size = 3}},
                     "entry f: stored entry has compressed size 5 but size 3"}),
    [](const ::testing::TestParamInfo<BrokenMember>& p) { return std::string(p.param.label); });

// Large members, each written on a thread of its own where a second buffer is free, beside
// small ones and one another: every file holds its member's bytes.
TEST(UnzipTest, LargeMembersComeOutByteForByte) {
  qm::testing::TempDir dir;
  const std::string large = largerData();
  std::vector<TestEntry> entries;
  std::vector<std::pair<std::string, std::string>> expected;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "big/" + std::to_string(i) + ".bin";
    // Sizes on and off a buffer's bounds.
    std::string data = large.substr(i * std::size_t{4099}, large.size() - i * std::size_t{65537});
    entries.push_back(TestEntry{.name = name, .data = data, .deflate = i % 3 != 2});
    expected.emplace_back(name, std::move(data));
    entries.push_back(
        TestEntry{.name = "small/" + std::to_string(i), .data = "s", .deflate = true});
    expected.emplace_back("small/" + std::to_string(i), "s");
  }
  dir.write("x.zip", buildZip({.entries = entries}));
  Error e = unzip(dir.join("x.zip"), dir.join("out"));
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(filesUnder(dir.join("out")).size(), expected.size());
  for (const auto& [name, data] : expected) {
    EXPECT_TRUE(contentOf(dir.join("out/" + name)) == data) << name;
  }
}

TEST(UnzipTest, BrokenArchiveFailsBeforeTheDestinationIsMade) {
  qm::testing::TempDir dir;
  Result<std::string> good = platform::readFile(fixturePath("py_deflated.zip"));
  ASSERT_TRUE(good);
  dir.write("x.zip", good->substr(0, good->size() / 2));
  Error e = unzip(dir.join("x.zip"), dir.join("out"));
  ASSERT_TRUE(e);
  EXPECT_THAT(e.message(), HasSubstr("not a zip archive"));
  EXPECT_FALSE(platform::isDirectory(dir.join("out")));
  EXPECT_EQ(unzip(dir.join("absent.zip"), dir.join("out")).kind(), ErrorKind::kNotExist);
}

struct SpellingCase {
  const char* label;
  std::string first;
  std::string second;
};

void PrintTo(const SpellingCase& c, std::ostream* os) { *os << c.label; }

class TwoSpellingsTest : public ::testing::TestWithParam<SpellingCase> {};

// Two entries whose names differ in letter case only: on Windows one file, which holds the
// later entry's bytes, as when the entries are written in turn; where the file system keeps
// them apart (Linux), two files. The first entry is large, so that the two written side by
// side would meet at the file.
TEST_P(TwoSpellingsTest, AreOneFileWhereTheFileSystemSaysSo) {
  const SpellingCase& c = GetParam();
  qm::testing::TempDir dir;
  const std::string large(8 << 20, 'f');
  dir.write("x.zip", buildZip({.entries = {TestEntry{.name = c.first, .data = large},
                                           TestEntry{.name = c.second, .data = "second"}}}));
  Error e = unzip(dir.join("x.zip"), dir.join("out"));
  ASSERT_FALSE(e) << e.message();
  const std::string first = dir.join("out/" + c.first);
  const std::string second = dir.join("out/" + c.second);
  const bool oneFile = platform::sameFile(first, second);
  if (!posix()) {
    EXPECT_TRUE(oneFile);
  }
  if (oneFile) {
    // Counted without names: the test program's code page need not hold them.
    std::size_t files = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir.join("out"))) {
      files += item.is_directory() ? 0 : 1;
    }
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(contentOf(second), "second");
  } else {
    EXPECT_EQ(contentOf(first), large);
    EXPECT_EQ(contentOf(second), "second");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, TwoSpellingsTest,
    ::testing::Values(SpellingCase{"Ascii", "lib/Readme.TXT", "lib/readme.txt"},
                      SpellingCase{"LatinAccent", "\xC3\x89.txt", "\xC3\xA9.txt"},
                      SpellingCase{"AccentedFolder", "Caf\xC3\x89/a.js", "caf\xC3\xA9/A.JS"}),
    [](const ::testing::TestParamInfo<SpellingCase>& p) { return std::string(p.param.label); });

TEST(UnzipTest, ReplacesAnExistingFile) {
  qm::testing::TempDir dir;
  dir.write("out/a.txt", "a much longer old content");
  dir.write("x.zip", buildZip({.entries = {TestEntry{.name = "a.txt", .data = "new"}}}));
  Error e = unzip(dir.join("x.zip"), dir.join("out"));
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(contentOf(dir.join("out/a.txt")), "new");
}

TEST(UnzipTest, ExistingReadOnlyFileEndsTheExtraction) {
  qm::testing::TempDir dir;
  ASSERT_FALSE(platform::createDirectories(dir.join("out"), 0755));
  for (const char* name : {"probe", "out/a.txt"}) {
    ASSERT_TRUE(platform::File::create(dir.join(name), 0444));
    ASSERT_EQ(platform::isReadOnly(dir.join(name)), true);
  }
  if (platform::File::create(dir.join("probe"), 0644)) {
    QM_UNAVAILABLE(
        "this platform lets the current user open read-only files for writing "
        "(running as root?); the refusal cannot be observed here");
  }
  dir.write("x.zip", buildZip({.entries = {TestEntry{.name = "a.txt", .data = "new"},
                                           TestEntry{.name = "b.txt", .data = "b"}}}));
  Error e = unzip(dir.join("x.zip"), dir.join("out"));
  ASSERT_TRUE(e);
  EXPECT_THAT(e.message(), HasSubstr(dir.join("out/a.txt")));
}

// The JDK's sources: some 15,000 members written by another tool, checked against Info-ZIP's
// listing file for file and against Info-ZIP's extraction byte for byte.
TEST(UnzipTest, JdkSourceArchiveMatchesInfoZip) {
  Result<std::string> listing = platform::readFile(fixturePath("jdk_list.txt"));
  if (!listing) {
    QM_UNAVAILABLE("no JDK listing among the fixtures: install openjdk-17-source and rebuild");
  }
  std::vector<std::string> expected;
  std::vector<std::pair<std::string, std::uint64_t>> sizes;
  for (std::size_t pos = 0; pos < listing->size();) {
    std::size_t end = listing->find('\n', pos);
    std::string_view line = std::string_view(*listing).substr(pos, end - pos);
    pos = end + 1;
    std::size_t tab = line.find('\t');
    std::string name(line.substr(tab + 1));
    if (name.ends_with('/')) continue;
    sizes.emplace_back(name, std::stoull(std::string(line.substr(0, tab))));
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_GT(expected.size(), 10000u);

  qm::testing::TempDir dir;
  Error e = unzip(testing::hostPath("/usr/lib/jvm/openjdk-17/lib/src.zip"), dir.path());
  ASSERT_FALSE(e) << e.message();
  ASSERT_EQ(filesUnder(dir.path()), expected);
  const std::string reference = fixturePath("jdk");
  // Reading files is slow under Wine: there every file's size and every eighth file's bytes.
  const std::size_t step = posix() ? 1 : 8;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto& [name, size] = sizes[i];
    const std::string path = dir.join(name);
    ASSERT_EQ(std::filesystem::file_size(path), size) << name;
    if (i % step == 0) {
      ASSERT_EQ(contentOf(path), contentOf(join(reference, name))) << name;
    }
  }
}

}  // namespace
}  // namespace qm::provision
