// Tests of the zip reader, on built and on real tools' archives.
#include "launcher/provision/zip_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/testing/gzip.h"
#include "launcher/testing/temp_dir.h"
#include "launcher/testing/zip_builder.h"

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
    ::testing::Values(
        ToolArchive{"py_stored.zip", kPyTreeWithDirs},
        ToolArchive{"py_deflated_nodirs.zip", kPyTree}, ToolArchive{"py_zip64.zip", kPyTree},
        ToolArchive{"py_comment.zip", {"top/a.txt"}}, ToolArchive{"py_empty.zip", {}},
        ToolArchive{"py_offset_past_4gib.zip", {"far/a.txt", "far/c.txt"}},
        ToolArchive{"infozip_zip64.zip", kToolTree}, ToolArchive{"infozip_sfx.zip", kToolTree},
        ToolArchive{"bsdtar.zip", kToolTree}, ToolArchive{"bsdtar_zip64.zip", kToolTree},
        ToolArchive{"bsdtar_stream.zip", kToolTree}, ToolArchive{"infozip_stream.zip", kToolTree},
        ToolArchive{"infozip_stdin.zip", {"-"}},
        ToolArchive{"py_stream.zip",
                    {"tool/", "tool/readme.txt", "tool/locked.txt", "tool/bin/",
                     "tool/bin/data.bin", "tool/bin/run"}}),
    [](const ::testing::TestParamInfo<ToolArchive>& p) {
      std::string name = p.param.file;
      return name.substr(0, name.find('.'));
    });

// Python's zipfile and Info-ZIP's unzip take the decoy for the end record and list nothing,
// bsdtar lists the member.
TEST(ZipReaderTest, RefusesAToolsArchiveWithADecoyEndRecordInItsComment) {
  Result<ZipReader> reader = ZipReader::open(fixturePath("py_comment_decoy.zip"));
  ASSERT_FALSE(reader);
  EXPECT_THAT(reader.error().message(),
              HasSubstr("py_comment_decoy.zip: the end record's comment holds the signature of an "
                        "end of central directory record"));
}

struct TwoWayFixture {
  const char* file;
  const char* message;
};

void PrintTo(const TwoWayFixture& c, std::ostream* os) { *os << c.file; }

class TwoWayFixtureTest : public ::testing::TestWithParam<TwoWayFixture> {};

// Archives that the reference readers read two ways (the fixtures' two_ways.txt says how).
TEST_P(TwoWayFixtureTest, IsRefused) {
  const std::string path = fixturePath(GetParam().file);
  Result<ZipReader> reader = ZipReader::open(path);
  ASSERT_FALSE(reader);
  EXPECT_THAT(reader.error().message(), HasSubstr(path + ": " + GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, TwoWayFixtureTest,
    ::testing::Values(
        // Streaming bsdtar unpacks the member between the two, the others do not.
        TwoWayFixture{"hidden_member_in_a_gap.zip",
                      "entry a.txt: the 47 bytes after it, before entry b.txt, belong to no entry"},
        TwoWayFixture{"hidden_member_in_front.zip",
                      "the 47 bytes in front of the first entry begin with a local header"},
        // Streaming bsdtar ends "a.txt" at the descriptor inside its data and unpacks the
        // member behind it.
        TwoWayFixture{"hidden_member_behind_a_fake_descriptor.zip",
                      "entry a.txt: its stored data holds a data descriptor after 6 bytes"},
        // Info-ZIP's unzip and streaming bsdtar refuse it, the others unpack it.
        TwoWayFixture{"descriptor_flag_local_only.zip",
                      "entry a.txt: the local header announces a data descriptor, the central "
                      "directory none"},
        // Streaming bsdtar refuses it, the others unpack it.
        TwoWayFixture{"descriptor_differs.zip",
                      "entry a.txt: data descriptor gives CRC-32 0x12345678, the central "
                      "directory "}),
    [](const ::testing::TestParamInfo<TwoWayFixture>& p) {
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

// Every field of the classic end record at its maximum, disk numbers included, leaves the
// values to the ZIP64 end record.
// Two stored members of one byte: local headers of 32 bytes, central records of 47.
const std::vector<TestEntry> kTwoBytes = {TestEntry{.name = "a", .data = "1"},
                                          TestEntry{.name = "b", .data = "2"}};

// Python's zipfile, for one, writes the true values into the classic end record wherever they
// fit beside ZIP64 end records.
TEST(ZipReaderTest, OpensWhereTheClassicEndRecordRepeatsTheZip64Values) {
  qm::testing::TempDir dir;
  dir.write("x.zip", buildZip({.entries = kTwoBytes,
                               .zip64End = true,
                               .classicCount = 2,
                               .classicSize = 2 * 47,
                               .classicOffset = 2 * 32}));
  Result<ZipReader> reader = ZipReader::open(dir.join("x.zip"));
  ASSERT_TRUE(reader) << reader.error().message();
  ASSERT_EQ(names(*reader), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(readAll(*reader, reader->entries()[1]), "2");
}

TEST(ZipReaderTest, TakesDiskNumbersFromTheZip64EndRecordWhereTheClassicOnesAreMaximal) {
  qm::testing::TempDir dir;
  dir.write("x.zip", buildZip({.entries = {TestEntry{.name = "a", .data = "1"},
                                           TestEntry{.name = "b", .data = "2", .deflate = true}},
                               .zip64End = true,
                               .classicDisk = 0xFFFF}));
  Result<ZipReader> reader = ZipReader::open(dir.join("x.zip"));
  ASSERT_TRUE(reader) << reader.error().message();
  ASSERT_EQ(names(*reader), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(readAll(*reader, reader->entries()[1]), "2");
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

// `v` in `size` little-endian bytes.
std::string littleEndian(std::uint64_t v, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

// An end record for one entry whose central record of `size` bytes lies at `offset`.
std::string endRecordOfOne(std::uint64_t size, std::uint64_t offset, std::uint16_t comment) {
  return littleEndian(0x06054b50, 4) + littleEndian(0, 4) + littleEndian(1, 2) +
         littleEndian(1, 2) + littleEndian(size, 4) + littleEndian(offset, 4) +
         littleEndian(comment, 2);
}

// Two members, the real central directory listing "good.txt", and in the comment of its end
// record a second central directory listing "evil.txt" with an end record of its own. Readers
// that take the last end record signature in the file (Python's zipfile, Info-ZIP's unzip,
// bsdtar) list "evil.txt". The hidden record's comment length runs past the end of the file:
// by 0xFFFF bytes, or by one byte after `tail`.
std::string hiddenDirectory(bool onePastTheEnd) {
  const std::string both = buildZip({.entries = {TestEntry{.name = "good.txt", .data = "good"},
                                                 TestEntry{.name = "evil.txt", .data = "evil"}}});
  constexpr std::size_t kLocal = 30 + 8 + 4;
  constexpr std::size_t kCentral = 46 + 8;
  const std::string body = both.substr(0, 2 * kLocal);
  const std::string goodCentral = both.substr(2 * kLocal, kCentral);
  const std::string evilCentral = both.substr(2 * kLocal + kCentral, kCentral);
  const std::string tail = onePastTheEnd ? "0123456789" : "";
  const std::uint16_t hiddenComment =
      onePastTheEnd ? static_cast<std::uint16_t>(tail.size() + 1) : 0xFFFF;
  const std::uint64_t hiddenAt = body.size() + kCentral + 22;
  const std::string comment =
      evilCentral + endRecordOfOne(kCentral, hiddenAt, hiddenComment) + tail;
  return body + goodCentral +
         endRecordOfOne(kCentral, body.size(), static_cast<std::uint16_t>(comment.size())) +
         comment;
}

std::string commented(std::string_view comment) {
  return buildZip(
      {.entries = {TestEntry{.name = "a", .data = "1"}}, .comment = std::string(comment)});
}

INSTANTIATE_TEST_SUITE_P(
    Comments, BrokenArchiveTest,
    ::testing::Values(
        BrokenArchive{"HiddenDirectoryBehindAMaximalCommentLength", hiddenDirectory(false),
                      "the end record's comment holds the signature of an end of central "
                      "directory record"},
        BrokenArchive{"HiddenDirectoryBehindACommentOneBytePastTheEnd", hiddenDirectory(true),
                      "the end record's comment holds the signature of an end of central "
                      "directory record"},
        BrokenArchive{"EndRecordSignatureInTheComment",
                      commented(std::string("note PK\x05\x06 here")),
                      "the end record's comment holds the signature of an end of central "
                      "directory record"},
        BrokenArchive{"Zip64EndRecordSignatureInTheComment", commented("PK\x06\x06"),
                      "the end record's comment holds the signature of a ZIP64 end of central "
                      "directory record"},
        BrokenArchive{"Zip64LocatorSignatureInTheComment", commented("note PK\x06\x07"),
                      "the end record's comment holds the signature of a ZIP64 end of central "
                      "directory locator"}),
    [](const ::testing::TestParamInfo<BrokenArchive>& p) { return std::string(p.param.label); });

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
        BrokenArchive{"Spanned", replaced(sample(), sample().size() - 18, "\x01"), "spanned"},
        // With no ZIP64 end record, a maximal disk number is a disk number.
        BrokenArchive{
            "MaximalDiskWithoutZip64",
            buildZip({.entries = {TestEntry{.name = "a", .data = "1"}}, .classicDisk = 0xFFFF}),
            "spanned"},
        BrokenArchive{"SpannedInTheZip64Record",
                      buildZip({.entries = {TestEntry{.name = "a", .data = "1"}},
                                .zip64End = true,
                                .classicDisk = 0xFFFF,
                                .zip64Disk = 1}),
                      "spanned"},
        // A classic disk number below the maximum counts even beside a ZIP64 record.
        BrokenArchive{"SpannedInTheClassicRecord",
                      buildZip({.entries = {TestEntry{.name = "a", .data = "1"}},
                                .zip64End = true,
                                .classicDisk = 1}),
                      "spanned"},
        // A reader that takes the classic values where they are below their maximum, as
        // Info-ZIP's unzip does, and one that takes the ZIP64 record's, as Python's zipfile
        // does, would list other entries.
        BrokenArchive{"EndRecordsDisagreeOnTheCount",
                      buildZip({.entries = kTwoBytes, .zip64End = true, .classicCount = 1}),
                      "the end records disagree on the number of entries (the classic record "
                      "says 1, the ZIP64 record 2)"},
        BrokenArchive{"EndRecordsDisagreeOnTheSize",
                      buildZip({.entries = kTwoBytes, .zip64End = true, .classicSize = 47}),
                      "the end records disagree on the central directory's size (the classic "
                      "record says 47, the ZIP64 record 94)"},
        BrokenArchive{"EndRecordsDisagreeOnTheOffset",
                      buildZip({.entries = kTwoBytes, .zip64End = true, .classicOffset = 32}),
                      "the end records disagree on the central directory's offset (the classic "
                      "record says 32, the ZIP64 record 64)"},
        // Where the classic value is the larger one, as much as where it is the smaller.
        BrokenArchive{"EndRecordsDisagreeOnTheCountClassicLarger",
                      buildZip({.entries = kTwoBytes, .zip64End = true, .classicCount = 3}),
                      "the end records disagree on the number of entries (the classic record "
                      "says 3, the ZIP64 record 2)"},
        BrokenArchive{"EndRecordsDisagreeOnTheSizeClassicLarger",
                      buildZip({.entries = kTwoBytes, .zip64End = true, .classicSize = 141}),
                      "the end records disagree on the central directory's size (the classic "
                      "record says 141, the ZIP64 record 94)"},
        BrokenArchive{"EndRecordsDisagreeOnTheOffsetClassicLarger",
                      buildZip({.entries = kTwoBytes, .zip64End = true, .classicOffset = 96}),
                      "the end records disagree on the central directory's offset (the classic "
                      "record says 96, the ZIP64 record 64)"},
        BrokenArchive{"BytesAfterTheEndRecord",
                      buildZip({.entries = {TestEntry{.name = "a", .data = "1"}},
                                .zip64End = true,
                                .classicDisk = 0xFFFF}) +
                          "x",
                      "not a zip archive"}),
    [](const ::testing::TestParamInfo<BrokenArchive>& p) { return std::string(p.param.label); });

// A stored member and a second central record for the very same member.
std::string sameMemberTwice() {
  return buildZip({.entries = {TestEntry{.name = "a.txt", .data = "abc"},
                               TestEntry{.name = "a.txt", .data = "abc", .centralOnlyAt = 0}}});
}

// A member "outer" whose data is the whole member "inner" (local header, name and data), which
// a second central record points at: inner's bytes would be unpacked twice.
std::string memberInsideAnother() {
  const std::string inner = buildZip({.entries = {TestEntry{.name = "inner", .data = "payload"}}});
  const std::size_t innerSize = 30 + 5 + 7;
  return buildZip(
      {.entries = {TestEntry{.name = "outer", .data = inner.substr(0, innerSize)},
                   TestEntry{.name = "inner", .data = "payload", .centralOnlyAt = 35}}});
}

// A stored member "a" whose local header gives 2 bytes of its 43: then come the local header,
// name and data of a member "b".
std::string memberBehindShortLocalSizes() {
  const std::string inner = buildZip({.entries = {TestEntry{.name = "b", .data = "hidden!!!!"}}});
  const std::string data = "ab" + inner.substr(0, 30 + 1 + 10);
  return buildZip({.entries = {TestEntry{
                       .name = "a", .data = data, .localCompressedSize = 2, .localSize = 2}}});
}

const std::string kUtf8Name = "\xc3\xa9t\xc3\xa9.txt";
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint64_t kGiB = 1ull << 30;

INSTANTIATE_TEST_SUITE_P(
    Hostile, BrokenArchiveTest,
    ::testing::Values(
        BrokenArchive{"SameMemberTwice", sameMemberTwice(), "entry a.txt: overlaps entry a.txt"},
        BrokenArchive{"MemberInsideAnother", memberInsideAnother(),
                      "entry inner: overlaps entry outer"},
        BrokenArchive{
            "LocalNameDiffers",
            buildZip({.entries = {TestEntry{.name = "a.txt", .data = "x", .localName = "b.txt"}}}),
            "entry a.txt: local header names it b.txt"},
        BrokenArchive{"LocalNameLonger",
                      buildZip({.entries = {TestEntry{
                                    .name = "a.txt", .data = "x", .localName = "a.txt.exe"}}}),
                      "entry a.txt: local header names it a.txt.exe"},
        // Info-ZIP's unzip and bsdtar unpack by the local header's method, Python's zipfile by
        // the central record's.
        BrokenArchive{"LocalMethodDiffers",
                      buildZip({.entries = {TestEntry{.name = "a.txt",
                                                      .data = std::string(100, 'a'),
                                                      .deflate = true,
                                                      .localMethod = 0}}}),
                      "entry a.txt: local header gives compression method 0, the central "
                      "directory 8"},
        // A reader that unpacks by the local header would inflate stored bytes.
        BrokenArchive{
            "StoredMemberLocallyDeflated",
            buildZip({.entries = {TestEntry{.name = "a.txt", .data = "abc", .localMethod = 8}}}),
            "entry a.txt: local header gives compression method 8, the central "
            "directory 0"},
        // Without a data descriptor, a reader streaming the archive takes the local header's
        // word for what the data holds and where it ends.
        BrokenArchive{"LocalCrcDiffers",
                      buildZip({.entries = {TestEntry{
                                    .name = "a.txt", .data = "abc", .localCrc = 0x12345678}}}),
                      "entry a.txt: local header gives CRC-32 0x12345678, the central directory "
                      "0x352441c2"},
        BrokenArchive{"LocalCompressedSizeDiffers",
                      buildZip({.entries = {TestEntry{.name = "a.txt",
                                                      .data = std::string(100, 'a'),
                                                      .deflate = true,
                                                      .localCompressedSize = 2}}}),
                      "entry a.txt: local header gives compressed size 2, the central directory "},
        BrokenArchive{
            "LocalSizeDiffers",
            buildZip({.entries = {TestEntry{.name = "a.txt", .data = "abc", .localSize = 5}}}),
            "entry a.txt: local header gives uncompressed size 5, the central "
            "directory 3"},
        // The local header's sizes are the markers; its ZIP64 field holds the values.
        BrokenArchive{
            "LocalZip64CompressedSizeDiffers",
            buildZip(
                {.entries = {TestEntry{
                     .name = "a.txt", .data = "abc", .zip64 = true, .localCompressedSize = 2}}}),
            "entry a.txt: local header gives compressed size 2, the central directory "
            "3"},
        BrokenArchive{
            "LocalZip64SizeDiffers",
            buildZip({.entries = {TestEntry{
                          .name = "a.txt", .data = "abc", .zip64 = true, .localSize = 7}}}),
            "entry a.txt: local header gives uncompressed size 7, the central "
            "directory 3"},
        // The data of "a" holds a whole member "b" that only a streaming reader sees.
        BrokenArchive{"LocalSizesHideAMemberInTheData", memberBehindShortLocalSizes(),
                      "entry a: local header gives compressed size 2, the central directory 43"},
        // The same name, but in the local header as code page 437 bytes.
        BrokenArchive{"LocalNameInAnotherEncoding",
                      buildZip({.entries = {TestEntry{.name = kUtf8Name,
                                                      .data = "x",
                                                      .flags = kUtf8Flag,
                                                      .localName = "\x82t\x82.txt",
                                                      .localFlags = 0}}}),
                      "local header names it \\x82t\\x82.txt"},
        // The flag announces a descriptor that is not there: the next member starts where the
        // descriptor should be.
        BrokenArchive{"MissingDescriptorBeforeAMember",
                      buildZip({.entries = {TestEntry{.name = "a", .data = "abc", .flags = 0x0008},
                                            TestEntry{.name = "b", .data = "def"}}}),
                      "entry b: overlaps entry a"},
        BrokenArchive{
            "MissingDescriptorBeforeTheDirectory",
            buildZip({.entries = {TestEntry{.name = "a", .data = "abc", .flags = 0x0008}}}),
            "entry a: data runs past the central directory"},
        BrokenArchive{"CompressedSizeNearTwoToThe64",
                      buildZip({.entries = {TestEntry{.name = "big",
                                                      .data = "tiny",
                                                      .deflate = true,
                                                      .zip64 = true,
                                                      .compressedSize = ~0ull - 96}}}),
                      "entry big: data runs past the central directory"},
        BrokenArchive{
            "SizesOverSixtyFourGibibytes",
            buildZip({.entries = {TestEntry{.name = "a", .size = 32 * kGiB, .zip64 = true},
                                  TestEntry{.name = "b", .size = 32 * kGiB, .zip64 = true},
                                  TestEntry{.name = "c", .data = "x"}}}),
            "entry c: the entries' unpacked sizes add up to more than 68719476736 bytes"},
        // The end record alone says how many entries there are.
        BrokenArchive{"MoreThanAMillionEntries",
                      buildZip({.entries = {TestEntry{.name = "a", .data = "x"}},
                                .zip64End = true,
                                .count = 1'000'001}),
                      "more than 1000000 entries are not supported"},
        BrokenArchive{"AMillionEntriesClaimedButOneHeld",
                      buildZip({.entries = {TestEntry{.name = "a", .data = "x"}},
                                .zip64End = true,
                                .count = 1'000'000}),
                      "central directory holds 1 entries, its end record says 1000000"}),
    [](const ::testing::TestParamInfo<BrokenArchive>& p) { return std::string(p.param.label); });

// A stored member with a descriptor whose data holds, after `before` bytes, a descriptor of
// those bytes and a whole member "hidden": where a streaming reader ends it.
std::string fakeDescriptorAfter(std::size_t before) {
  const std::string visible(before, 'v');
  const std::string fake =
      buildZip({.entries = {TestEntry{.name = "x", .data = visible, .descriptor = true}}});
  const std::string descriptorOfVisible = fake.substr(30 + 1 + before, 16);
  const std::string hidden = buildZip({.entries = {TestEntry{.name = "hidden", .data = "h"}}});
  return buildZip(
      {.entries = {TestEntry{.name = "a",
                             .data = visible + descriptorOfVisible + hidden.substr(0, 30 + 6 + 1),
                             .descriptor = true}}});
}

const std::string kAbc(300, 'a');

// The local header, name and data of a stored member "hidden" holding "h": 37 bytes.
std::string hiddenLocalMember() {
  return buildZip({.entries = {TestEntry{.name = "hidden", .data = "h"}}}).substr(0, 37);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, BrokenArchiveTest,
    ::testing::Values(
        // Info-ZIP's unzip looks for the descriptor, the others take the central record's word.
        BrokenArchive{"DescriptorFlagOnlyInTheLocalHeader",
                      buildZip({.entries = {TestEntry{.name = "a.txt",
                                                      .data = kAbc,
                                                      .deflate = true,
                                                      .localFlags = 0x0008,
                                                      .localCrc = 0,
                                                      .localCompressedSize = 0,
                                                      .localSize = 0}}}),
                      "entry a.txt: the local header announces a data descriptor, the central "
                      "directory none"},
        BrokenArchive{
            "DescriptorFlagOnlyInTheCentralRecord",
            buildZip({.entries = {TestEntry{.name = "a.txt",
                                            .data = kAbc,
                                            .deflate = true,
                                            .localFlags = 0,
                                            .descriptor = true}}}),
            "entry a.txt: the central directory announces a data descriptor, the local header "
            "none"},
        // A streaming reader takes the descriptor's values.
        BrokenArchive{"DescriptorCrcDiffers",
                      buildZip({.entries = {TestEntry{.name = "a.txt",
                                                      .data = kAbc,
                                                      .deflate = true,
                                                      .descriptor = true,
                                                      .descriptorCrc = 0x12345678}}}),
                      "entry a.txt: data descriptor gives CRC-32 0x12345678, the central "
                      "directory 0x"},
        BrokenArchive{"DescriptorCompressedSizeDiffers",
                      buildZip({.entries = {TestEntry{.name = "a.txt",
                                                      .data = kAbc,
                                                      .deflate = true,
                                                      .descriptor = true,
                                                      .descriptorCompressedSize = 1}}}),
                      "entry a.txt: data descriptor gives compressed size 1, the central "
                      "directory "},
        BrokenArchive{"DescriptorSizeDiffers",
                      buildZip({.entries = {TestEntry{.name = "a.txt",
                                                      .data = kAbc,
                                                      .deflate = true,
                                                      .descriptor = true,
                                                      .descriptorSize = 2}}}),
                      "entry a.txt: data descriptor gives uncompressed size 2, the central "
                      "directory 300"},
        BrokenArchive{"DescriptorWithoutSignatureDiffers",
                      buildZip({.entries = {TestEntry{.name = "a.txt",
                                                      .data = kAbc,
                                                      .deflate = true,
                                                      .descriptor = true,
                                                      .descriptorSignature = false,
                                                      .descriptorSize = 2}}}),
                      "entry a.txt: data descriptor gives uncompressed size 2, the central "
                      "directory 300"},
        // A ZIP64 member's descriptor has 64-bit sizes.
        BrokenArchive{"Zip64DescriptorSizeDiffers",
                      buildZip({.entries = {TestEntry{.name = "a.txt",
                                                      .data = kAbc,
                                                      .deflate = true,
                                                      .zip64 = true,
                                                      .descriptor = true,
                                                      .descriptorSize = 5ull << 32}}}),
                      "entry a.txt: data descriptor gives uncompressed size 21474836480, the "
                      "central directory 300"},
        // Only the signature tells a streaming reader where stored data ends.
        BrokenArchive{"StoredDescriptorWithoutSignature",
                      buildZip({.entries = {TestEntry{.name = "a",
                                                      .data = "abc",
                                                      .descriptor = true,
                                                      .descriptorSignature = false},
                                            TestEntry{.name = "b", .data = "b"}}}),
                      "entry a: data descriptor of a stored entry without its signature"},
        BrokenArchive{"StoredDataHoldsADescriptorOfItsStart", fakeDescriptorAfter(0),
                      "entry a: its stored data holds a data descriptor after 0 bytes"},
        // The descriptor inside lies across the end of the check's first read of the data.
        BrokenArchive{"StoredDataHoldsADescriptorAcrossAReadsEnd", fakeDescriptorAfter(65530),
                      "entry a: its stored data holds a data descriptor after 65530 bytes"},
        // Streaming bsdtar unpacks a member between listed ones.
        BrokenArchive{
            "UnlistedMemberBetweenTwo",
            buildZip({.entries = {TestEntry{.name = "a", .data = "1"},
                                  TestEntry{.name = "hidden", .data = "h", .unlisted = true},
                                  TestEntry{.name = "b", .data = "2"}}}),
            "entry a: the 37 bytes after it, before entry b, belong to no entry"},
        BrokenArchive{
            "UnlistedMemberBeforeTheDirectory",
            buildZip({.entries = {TestEntry{.name = "a", .data = "1"},
                                  TestEntry{.name = "hidden", .data = "h", .unlisted = true}}}),
            "entry a: the 37 bytes after it, before the central directory, belong to "
            "no entry"},
        // A self-extractor's stub is fine, a member there is not: a streaming reader unpacks
        // it.
        BrokenArchive{"LocalHeaderInFront",
                      buildZip({.entries = {TestEntry{.name = "a", .data = "1"}},
                                .prefix = hiddenLocalMember()}),
                      "the 37 bytes in front of the first entry begin with a local header"},
        BrokenArchive{"SplitMarkerAndLocalHeaderInFront",
                      buildZip({.entries = {TestEntry{.name = "a", .data = "1"}},
                                .prefix = "PK\x07\x08" + hiddenLocalMember()}),
                      "the 41 bytes in front of the first entry begin with a local header"},
        // Counted from the end of the descriptor.
        BrokenArchive{"BytesAfterADescriptor",
                      buildZip({.entries = {TestEntry{.name = "a",
                                                      .data = kAbc,
                                                      .deflate = true,
                                                      .descriptor = true,
                                                      .after = "x"},
                                            TestEntry{.name = "b", .data = "2"}}}),
                      "entry a: the 1 byte after it, before entry b, belongs to no entry"}),
    [](const ::testing::TestParamInfo<BrokenArchive>& p) { return std::string(p.param.label); });

struct Quirk {
  const char* label;
  std::vector<TestEntry> entries;
};

void PrintTo(const Quirk& c, std::ostream* os) { *os << c.label; }

class QuirkTest : public ::testing::TestWithParam<Quirk> {};

TEST_P(QuirkTest, OpensAndReadsEveryEntry) {
  qm::testing::TempDir dir;
  dir.write("x.zip", buildZip({.entries = GetParam().entries}));
  Result<ZipReader> reader = ZipReader::open(dir.join("x.zip"));
  ASSERT_TRUE(reader) << reader.error().message();
  ASSERT_EQ(reader->entries().size(), GetParam().entries.size());
  for (std::size_t i = 0; i < GetParam().entries.size(); ++i) {
    EXPECT_EQ(readAll(*reader, reader->entries()[i]), GetParam().entries[i].data);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Quirks, QuirkTest,
    ::testing::Values(
        // Only the flag that marks a UTF-8 name differs between the two headers.
        Quirk{"Utf8FlagOnlyInTheCentralRecord",
              {TestEntry{.name = kUtf8Name, .data = "x", .flags = kUtf8Flag, .localFlags = 0}}},
        Quirk{"Utf8FlagOnlyInTheLocalHeader",
              {TestEntry{.name = kUtf8Name, .data = "x", .localFlags = kUtf8Flag}}},
        Quirk{
            "DescriptorsBetweenMembers",
            {TestEntry{.name = "a", .data = "abc", .descriptor = true},
             TestEntry{
                 .name = "b", .data = std::string(3000, 'b'), .deflate = true, .descriptor = true},
             TestEntry{.name = "c", .data = "c"}}},
        // As writers into a pipe leave them: the values follow the data.
        Quirk{"DescriptorWithZerosInTheLocalHeader",
              {TestEntry{.name = "a",
                         .data = std::string(3000, 'a'),
                         .deflate = true,
                         .localCrc = 0,
                         .localCompressedSize = 0,
                         .localSize = 0,
                         .descriptor = true},
               TestEntry{.name = "b", .data = "b"}}},
        Quirk{"DescriptorsWithoutSignatureBetweenMembers",
              {TestEntry{.name = "a",
                         .data = kAbc,
                         .deflate = true,
                         .descriptor = true,
                         .descriptorSignature = false},
               TestEntry{.name = "b",
                         .data = kAbc,
                         .deflate = true,
                         .zip64 = true,
                         .descriptor = true,
                         .descriptorSignature = false},
               TestEntry{.name = "c", .data = "c"}}},
        Quirk{"Zip64DescriptorsBetweenMembers",
              {TestEntry{.name = "a", .data = "abc", .zip64 = true, .descriptor = true},
               TestEntry{
                   .name = "b", .data = kAbc, .deflate = true, .zip64 = true, .descriptor = true},
               TestEntry{.name = "c", .data = "c"}}},
        // The signature alone, not followed by the CRC-32 of the data before it, ends nothing.
        Quirk{"StoredDataHoldingTheSignatureOfADescriptor",
              {TestEntry{.name = "a", .data = "ab\x50\x4b\x07\x08xxxxyyyy", .descriptor = true},
               TestEntry{.name = "b", .data = "b"}}}),
    [](const ::testing::TestParamInfo<Quirk>& p) { return std::string(p.param.label); });

TEST(ZipReaderTest, OpensWhenTheDeclaredSizesComeToExactlySixtyFourGibibytes) {
  qm::testing::TempDir dir;
  dir.write("x.zip",
            buildZip({.entries = {TestEntry{.name = "a", .size = 32 * kGiB, .zip64 = true},
                                  TestEntry{.name = "b", .size = 32 * kGiB, .zip64 = true}}}));
  Result<ZipReader> reader = ZipReader::open(dir.join("x.zip"));
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ(reader->entries().size(), 2u);
}

struct Limited {
  const char* label;
  std::string bytes;
  ZipLimits limits;
  // A piece of the message; empty when the archive opens.
  std::string message;
};

void PrintTo(const Limited& c, std::ostream* os) { *os << c.label; }

class LimitTest : public ::testing::TestWithParam<Limited> {};

TEST_P(LimitTest, RefusesWhatGoesPastTheLimits) {
  qm::testing::TempDir dir;
  dir.write("x.zip", GetParam().bytes);
  Result<ZipReader> reader = ZipReader::open(dir.join("x.zip"), GetParam().limits);
  if (GetParam().message.empty()) {
    ASSERT_TRUE(reader) << reader.error().message();
  } else {
    ASSERT_FALSE(reader);
    EXPECT_THAT(reader.error().message(), HasSubstr(dir.join("x.zip") + ": "));
    EXPECT_THAT(reader.error().message(), HasSubstr(GetParam().message));
  }
}

std::string entriesOf(std::vector<std::uint64_t> sizes, std::optional<std::uint64_t> count = {}) {
  TestArchive archive{.count = count};
  for (std::uint64_t size : sizes) {
    const std::string name(1, static_cast<char>('a' + archive.entries.size()));
    archive.entries.push_back(TestEntry{.name = name, .size = size, .zip64 = true});
  }
  return buildZip(archive);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LimitTest,
    ::testing::Values(Limited{"AtTheEntryLimit", entriesOf({0, 0, 0}), {.maxEntries = 3}, ""},
                      Limited{"OverTheEntryLimit",
                              entriesOf({0, 0, 0, 0}),
                              {.maxEntries = 3},
                              "more than 3 entries are not supported"},
                      // The end record's count is within the limit, the directory holds more.
                      Limited{"DirectoryHoldsMoreThanTheLimit",
                              entriesOf({0, 0, 0, 0}, 3),
                              {.maxEntries = 3},
                              "more than 3 entries are not supported"},
                      Limited{"AtTheSizeLimit", entriesOf({10, 20}), {.maxTotalSize = 30}, ""},
                      Limited{"OverTheSizeLimit",
                              entriesOf({10, 20, 1}),
                              {.maxTotalSize = 30},
                              "entry c: the entries' unpacked sizes add up to more than 30 bytes"},
                      // Added up without care, the sizes would come to 1.
                      Limited{"SizesWhoseSumWraps",
                              entriesOf({~0ull, 2}),
                              {.maxTotalSize = ~0ull},
                              "entry b: the entries' unpacked sizes add up to more than"}),
    [](const ::testing::TestParamInfo<Limited>& p) { return std::string(p.param.label); });

struct BrokenEntry {
  const char* label;
  TestEntry entry;
  // Whether openEntry fails; otherwise the stream fails at its end.
  bool failsOnOpen;
  const char* message;
};

void PrintTo(const BrokenEntry& c, std::ostream* os) { *os << c.label; }

class BrokenEntryTest : public ::testing::TestWithParam<BrokenEntry> {};

// readAll() on a thread of its own, for at most `bound`: a stream that never ends fails the case
// instead of hanging the suite. The thread keeps the reader if it never returns.
std::optional<Result<std::string>> readAllWithin(std::shared_ptr<const ZipReader> reader,
                                                 std::chrono::seconds bound) {
  std::promise<Result<std::string>> done;
  std::future<Result<std::string>> content = done.get_future();
  std::thread([reader = std::move(reader), done = std::move(done)]() mutable {
    done.set_value(readAll(*reader, reader->entries().at(0)));
  }).detach();
  if (content.wait_for(bound) != std::future_status::ready) return std::nullopt;
  return content.get();
}

TEST_P(BrokenEntryTest, FailsNamingTheEntry) {
  qm::testing::TempDir dir;
  dir.write("x.zip", buildZip({.entries = {GetParam().entry}}));
  Result<ZipReader> opened = ZipReader::open(dir.join("x.zip"));
  ASSERT_TRUE(opened) << opened.error().message();
  auto reader = std::make_shared<const ZipReader>(std::move(*opened));
  const ZipEntry& entry = reader->entries().at(0);
  Result<EntryStream> stream = reader->openEntry(entry);
  Error error;
  if (GetParam().failsOnOpen) {
    ASSERT_FALSE(stream);
    error = stream.error();
  } else {
    ASSERT_TRUE(stream) << stream.error().message();
    std::optional<Result<std::string>> content = readAllWithin(reader, std::chrono::seconds(20));
    ASSERT_TRUE(content) << "the entry's stream did not end within 20 seconds";
    ASSERT_FALSE(*content);
    error = content->error();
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
        // The member holds the stream's first bytes only.
        BrokenEntry{"CompressedSizeEndsInsideTheDeflateStream",
                    {.name = "cut",
                     .data = qm::testing::rawDeflateOf(kLong).substr(0, 20),
                     .method = 8,
                     .size = kLong.size()},
                    false,
                    "compressed data ends before the deflate stream does"},
        // Stored bytes announced as deflated are not a valid deflate stream.
        BrokenEntry{"NotDeflateData",
                    {.name = "n", .data = "\xff\xff\xff\xff", .method = 8},
                    false,
                    "corrupt deflate data"}),
    [](const ::testing::TestParamInfo<BrokenEntry>& p) { return std::string(p.param.label); });

// The inflater's refusal stays the cause of the member's error, its words inside the parentheses.
TEST(ZipReaderTest, CorruptDeflateDataKeepsTheInflatersErrorAsItsCause) {
  qm::testing::TempDir dir;
  dir.write(
      "x.zip",
      buildZip({.entries = {TestEntry{.name = "n", .data = "\xff\xff\xff\xff", .method = 8}}}));
  Result<ZipReader> opened = ZipReader::open(dir.join("x.zip"));
  ASSERT_TRUE(opened) << opened.error().message();
  auto reader = std::make_shared<const ZipReader>(std::move(*opened));
  std::optional<Result<std::string>> content = readAllWithin(reader, std::chrono::seconds(20));
  ASSERT_TRUE(content && !*content);
  const Error& error = content->error();
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.message(), dir.join("x.zip") + ": entry n: corrupt deflate data (" +
                                 error.cause()->message() + ")");
}

TEST(ZipReaderTest, RefusesDataThatRunsIntoTheCentralDirectoryBeforeReadingAnyMember) {
  qm::testing::TempDir dir;
  std::string bytes = buildZip({.entries = {TestEntry{.name = "a", .data = "abc"}}});
  // The local header's name length grows by 20, so the data would start past its real end.
  bytes[26] = 21;
  dir.write("x.zip", bytes);
  Result<ZipReader> reader = ZipReader::open(dir.join("x.zip"));
  ASSERT_FALSE(reader);
  EXPECT_THAT(reader.error().message(), HasSubstr("entry a: data runs past"));
}

// Opening the archive refuses such a size; the stream's own bound must hold all the same, for
// an entry handed in with any size.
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
