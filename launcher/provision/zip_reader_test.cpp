#include "launcher/provision/zip_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/provision/test_zip.h"
#include "launcher/testing/temp_dir.h"

namespace qm::provision {
namespace {

using testing::buildZip;
using testing::fixturePath;
using ::testing::HasSubstr;
using testing::TestArchive;
using testing::TestEntry;

// The whole content of an entry, read through a small buffer so that chunks straddle the
// reader's own buffers.
Result<std::string> readAll(const ZipReader& reader, const ZipEntry& entry) {
  Result<EntryStream> stream = reader.openEntry(entry);
  if (!stream) return fail(stream.error());
  std::string out;
  char buffer[4000];
  for (;;) {
    Result<std::size_t> n = stream->read(buffer, sizeof buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

std::vector<std::string> names(const ZipReader& reader) {
  std::vector<std::string> out;
  for (const ZipEntry& e : reader.entries()) out.push_back(e.name);
  return out;
}

struct ToolArchive {
  const char* file;
  std::vector<std::string> names;
};

void PrintTo(const ToolArchive& c, std::ostream* os) { *os << c.file; }

class RealArchiveTest : public ::testing::TestWithParam<ToolArchive> {};

TEST_P(RealArchiveTest, ListsEntriesAndStreamsEachToItsRecordedSize) {
  Result<ZipReader> reader = ZipReader::open(fixturePath(GetParam().file));
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ(names(*reader), GetParam().names);
  for (const ZipEntry& entry : reader->entries()) {
    Result<std::string> content = readAll(*reader, entry);
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(content->size(), entry.uncompressedSize) << entry.name;
  }
}

const std::vector<std::string> kPyTree = {"top/a.txt", "top/sub/b.bin", "top/sub/deeper/c.txt",
                                          "top/empty.txt"};
const std::vector<std::string> kPyTreeWithDirs = {
    "top/",         "top/sub/",      "top/sub/deeper/",
    "top/a.txt",    "top/sub/b.bin", "top/sub/deeper/c.txt",
    "top/empty.txt"};
const std::vector<std::string> kToolTree = {"tool/",       "tool/readme.txt", "tool/locked.txt",
                                            "tool/link",   "tool/bin/",       "tool/bin/data.bin",
                                            "tool/bin/run"};

INSTANTIATE_TEST_SUITE_P(
    Tools, RealArchiveTest,
    ::testing::Values(ToolArchive{"py_stored.zip", kPyTreeWithDirs},
                      ToolArchive{"py_deflated_nodirs.zip", kPyTree},
                      ToolArchive{"py_zip64.zip", kPyTree},
                      ToolArchive{"py_comment.zip", {"top/a.txt"}}, ToolArchive{"py_empty.zip", {}},
                      ToolArchive{"py_offset_past_4gib.zip", {"far/a.txt", "far/c.txt"}},
                      ToolArchive{"infozip_zip64.zip", kToolTree},
                      ToolArchive{"infozip_sfx.zip", kToolTree},
                      ToolArchive{"bsdtar.zip", kToolTree}),
    [](const ::testing::TestParamInfo<ToolArchive>& p) {
      std::string name = p.param.file;
      return name.substr(0, name.find('.'));
    });

TEST(ZipReaderTest, ReadsMoreEntriesThanTheClassicCountHolds) {
  Result<ZipReader> reader = ZipReader::open(fixturePath("py_many.zip"));
  ASSERT_TRUE(reader) << reader.error().message();
  ASSERT_EQ(reader->entries().size(), 70000u);
  for (std::size_t i : {0u, 65535u, 65536u, 69999u}) {
    const ZipEntry& entry = reader->entries()[i];
    std::string number = std::to_string(i);
    EXPECT_THAT(entry.name, HasSubstr(std::string(5 - number.size(), '0') + number + ".txt"));
    EXPECT_EQ(readAll(*reader, entry), number + "\n");
  }
}

TEST(ZipReaderTest, FollowsOffsetsPastFourGibibytes) {
  Result<ZipReader> reader = ZipReader::open(fixturePath("py_offset_past_4gib.zip"));
  ASSERT_TRUE(reader) << reader.error().message();
  ASSERT_EQ(reader->entries().size(), 2u);
  EXPECT_GT(reader->entries()[0].localHeaderOffset, 5ull << 30);
  EXPECT_EQ(readAll(*reader, reader->entries()[0]), "alpha\n");
}

TEST(ZipReaderTest, ReadsZip64FieldsAndRecordsBehindAStub) {
  qm::testing::TempDir dir;
  TestArchive archive;
  archive.prefix = std::string(1000, 'S');
  archive.zip64End = true;
  archive.entries = {
      TestEntry{.name = "a.txt", .data = "first", .zip64 = true},
      TestEntry{.name = "b.txt", .data = std::string(100000, 'b'), .deflate = true, .zip64 = true}};
  dir.write("x.zip", buildZip(archive));
  Result<ZipReader> reader = ZipReader::open(dir.join("x.zip"));
  ASSERT_TRUE(reader) << reader.error().message();
  ASSERT_EQ(names(*reader), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(reader->entries()[0].localHeaderOffset, 1000u);
  EXPECT_EQ(readAll(*reader, reader->entries()[0]), "first");
  EXPECT_EQ(readAll(*reader, reader->entries()[1]), std::string(100000, 'b'));
}

TEST(ZipReaderTest, TakesSizesPastFourGibibytesFromZip64Fields) {
  qm::testing::TempDir dir;
  TestArchive archive;
  archive.entries = {TestEntry{.name = "huge", .data = "tiny", .size = 5ull << 30, .zip64 = true}};
  dir.write("x.zip", buildZip(archive));
  Result<ZipReader> reader = ZipReader::open(dir.join("x.zip"));
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ(reader->entries()[0].uncompressedSize, 5ull << 30);
  // Stored sizes must agree, so the stream refuses before reading.
  Result<EntryStream> stream = reader->openEntry(reader->entries()[0]);
  ASSERT_FALSE(stream);
  EXPECT_THAT(stream.error().message(), HasSubstr("huge"));
}

struct BrokenArchive {
  const char* label;
  std::string bytes;
  const char* message;
};

void PrintTo(const BrokenArchive& c, std::ostream* os) { *os << c.label; }

class BrokenArchiveTest : public ::testing::TestWithParam<BrokenArchive> {};

TEST_P(BrokenArchiveTest, FailsToOpenWithAClearMessage) {
  qm::testing::TempDir dir;
  dir.write("x.zip", GetParam().bytes);
  Result<ZipReader> reader = ZipReader::open(dir.join("x.zip"));
  ASSERT_FALSE(reader);
  EXPECT_THAT(reader.error().message(), HasSubstr(GetParam().message));
  EXPECT_THAT(reader.error().message(), HasSubstr(dir.join("x.zip")));
}

std::string sample() {
  return buildZip({.entries = {TestEntry{.name = "a.txt", .data = std::string(5000, 'a')},
                               TestEntry{.name = "b.txt", .data = "b", .deflate = true}}});
}

std::string replaced(std::string bytes, std::size_t pos, std::string_view with) {
  bytes.replace(pos, with.size(), with);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Structures, BrokenArchiveTest,
    ::testing::Values(
        BrokenArchive{"Empty", "", "not a zip archive"},
        BrokenArchive{"Text", std::string(4000, 't'), "not a zip archive"},
        BrokenArchive{"TruncatedEnd", sample().substr(0, sample().size() - 5), "not a zip archive"},
        BrokenArchive{"TruncatedHalf", sample().substr(0, sample().size() / 2),
                      "not a zip archive"},
        // The comment length says more bytes follow than the file has.
        BrokenArchive{"CommentTooLong", replaced(sample(), sample().size() - 2, "\x05"),
                      "not a zip archive"},
        BrokenArchive{"DirectoryOffsetTooLarge", replaced(sample(), sample().size() - 3, "\x7f"),
                      "central directory offset"},
        BrokenArchive{"DirectorySizeTooLarge", replaced(sample(), sample().size() - 7, "\x7f"),
                      "central directory size"},
        BrokenArchive{"CountTooLarge",
                      replaced(sample(), sample().size() - 14, {"\x03\x00\x03", 3}),
                      "central directory holds 2 entries, its end record says 3"},
        BrokenArchive{"Spanned", replaced(sample(), sample().size() - 18, "\x01"), "spanned"}),
    [](const ::testing::TestParamInfo<BrokenArchive>& p) { return std::string(p.param.label); });

struct BrokenEntry {
  const char* label;
  TestEntry entry;
  // Whether openEntry fails; otherwise the stream fails at its end.
  bool failsOnOpen;
  const char* message;
};

void PrintTo(const BrokenEntry& c, std::ostream* os) { *os << c.label; }

class BrokenEntryTest : public ::testing::TestWithParam<BrokenEntry> {};

TEST_P(BrokenEntryTest, FailsNamingTheEntry) {
  qm::testing::TempDir dir;
  dir.write("x.zip", buildZip({.entries = {GetParam().entry}}));
  Result<ZipReader> reader = ZipReader::open(dir.join("x.zip"));
  ASSERT_TRUE(reader) << reader.error().message();
  const ZipEntry& entry = reader->entries().at(0);
  Result<EntryStream> stream = reader->openEntry(entry);
  Error error;
  if (GetParam().failsOnOpen) {
    ASSERT_FALSE(stream);
    error = stream.error();
  } else {
    ASSERT_TRUE(stream) << stream.error().message();
    Result<std::string> content = readAll(*reader, entry);
    ASSERT_FALSE(content);
    error = content.error();
  }
  EXPECT_THAT(error.message(), HasSubstr("entry " + entry.name + ": "));
  EXPECT_THAT(error.message(), HasSubstr(GetParam().message));
}

const std::string kLong(200000, 'z');

INSTANTIATE_TEST_SUITE_P(
    Entries, BrokenEntryTest,
    ::testing::Values(
        BrokenEntry{"Encrypted", {.name = "secret", .data = "x", .flags = 1}, true, "encrypted"},
        BrokenEntry{"Bzip2",
                    {.name = "b.bz2", .data = "x", .method = 12},
                    true,
                    "compression method 12 is not supported"},
        BrokenEntry{"StoredSizesDiffer",
                    {.name = "s", .data = "abc", .size = 4},
                    true,
                    "stored entry has compressed size 3 but size 4"},
        BrokenEntry{
            "StoredCrc", {.name = "s.txt", .data = kLong, .crc = 1}, false, "CRC-32 mismatch"},
        BrokenEntry{"DeflatedCrc",
                    {.name = "d.txt", .data = kLong, .deflate = true, .crc = 1},
                    false,
                    "CRC-32 mismatch"},
        BrokenEntry{"DeflatedShorterThanRecorded",
                    {.name = "d", .data = kLong, .deflate = true, .size = kLong.size() + 1},
                    false,
                    "size mismatch (recorded 200001 bytes, content has 200000)"},
        BrokenEntry{"DeflatedLongerThanRecorded",
                    {.name = "d", .data = kLong, .deflate = true, .size = 10},
                    false,
                    "longer than the recorded size 10"},
        // Stored bytes announced as deflated are not a valid deflate stream.
        BrokenEntry{"NotDeflateData",
                    {.name = "n", .data = "\xff\xff\xff\xff", .method = 8},
                    false,
                    "corrupt deflate data"}),
    [](const ::testing::TestParamInfo<BrokenEntry>& p) { return std::string(p.param.label); });

TEST(ZipReaderTest, RefusesDataThatRunsIntoTheCentralDirectory) {
  qm::testing::TempDir dir;
  std::string bytes = buildZip({.entries = {TestEntry{.name = "a", .data = "abc"}}});
  // The local header's name length grows by 20, so the data would start past its real end.
  bytes[26] = 21;
  dir.write("x.zip", bytes);
  Result<ZipReader> reader = ZipReader::open(dir.join("x.zip"));
  ASSERT_TRUE(reader) << reader.error().message();
  Result<EntryStream> stream = reader->openEntry(reader->entries()[0]);
  ASSERT_FALSE(stream);
  EXPECT_THAT(stream.error().message(), HasSubstr("entry a: data runs past"));
}

// Handed an entry whose compressed size lies near 2^64, the stream refuses it.
TEST(ZipReaderTest, OpenEntryRefusesACompressedSizeThatWouldWrapTheReadLength) {
  qm::testing::TempDir dir;
  dir.write("x.zip",
            buildZip({.entries = {TestEntry{.name = "big", .data = "tiny", .deflate = true}}}));
  Result<ZipReader> reader = ZipReader::open(dir.join("x.zip"));
  ASSERT_TRUE(reader) << reader.error().message();
  ZipEntry entry = reader->entries()[0];
  // Added to the local header, the name and the room for an extra field read with it, this
  // comes to 2^64: a read length of 0.
  entry.compressedSize = 0 - std::uint64_t{30 + 3 + 64};
  Result<EntryStream> stream = reader->openEntry(entry);
  ASSERT_FALSE(stream);
  EXPECT_THAT(stream.error().message(), HasSubstr("entry big: data runs past the central"));
}

}  // namespace
}  // namespace qm::provision
