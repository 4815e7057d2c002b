// The reproducible writer: what it writes reads back through the launcher's own reader, the
// same members give the same bytes, and ZIP64 is written where the classic fields cannot hold.
#include "launcher/pack/zip_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "launcher/platform/filesystem.h"
#include "launcher/provision/zip_reader.h"
#include "launcher/testing/temp_dir.h"

namespace qm::pack {
namespace {

using provision::EntryKind;
using provision::EntryMode;
using ::testing::HasSubstr;

// Makes a regular-file member whose declared size is its content's real length, so writeZip
// accepts it unless a test changes `size` afterwards.
ZipMember file(std::string name, std::string content, unsigned permission = 0644) {
  // The size is taken from `content` here, and the lambda below keeps its own copy of the bytes. A
  // member can therefore be copied, reordered or written more than once after this call has
  // returned.
  ZipMember m{.name = std::move(name),
              .mode = EntryMode{EntryKind::kFile, permission},
              .size = content.size()};
  m.content = [content](const ContentSink& sink) { return sink(content.data(), content.size()); };
  return m;
}

// A folder keeps the default size of 0 and an empty `content` function; its name must be passed
// with the trailing `/`.
ZipMember folder(std::string name) {
  return ZipMember{.name = std::move(name), .mode = EntryMode{EntryKind::kDirectory, 0755}};
}

std::string bigText() {
  std::string s;
  for (int i = 0; s.size() < 300000; ++i) s += "line " + std::to_string(i * 7919 % 1000) + "\n";
  return s;
}

// One member for each path through the writer: a large file, a small executable, a folder, an
// empty file, a link and a name outside ASCII. They are deliberately out of order, so the sorted
// result that expectSample demands can only come from the writer.
std::vector<ZipMember> sample() {
  // A link's content is its target. It is built as a file to get the content and size, and only
  // then is its kind changed.
  ZipMember link = file("bin/npm", "../lib/npm.js", 0777);
  link.mode.kind = EntryKind::kSymlink;
  return {file("lib/npm.js", bigText()),
          file("bin/node", "#!/bin/sh\n", 0755),
          folder("bin/"),
          file("empty", ""),
          link,
          file("caf\xC3\xA9.txt", "x", 0444)};
}

// Writes `members` to a new file in `dir` and returns its path. The checks are EXPECT rather than
// ASSERT because gtest's ASSERT macros return without a value, which a function returning a string
// cannot do.
std::string written(const testing::TempDir& dir, const std::string& name,
                    std::vector<ZipMember> members, const ZipWriteOptions& options = {}) {
  const std::string path = dir.join(name);
  Result<platform::File> out = platform::File::create(path, 0644);
  EXPECT_TRUE(out) << out.error().message();
  Result<ZipWritten> w = writeZip(*out, std::move(members), options);
  EXPECT_TRUE(w) << w.error().message();
  // Closed before the path is returned, so callers open a finished file. An Error tests true when
  // something failed, hence EXPECT_FALSE.
  EXPECT_FALSE(out->close());
  return path;
}

struct ReadBack {
  EntryMode mode;
  std::uint16_t method;
  std::string content;
};

// Reads the whole archive through the launcher's reader. The map is sorted by name and so hides
// the archive's own order; a caller that wants that passes `order`, others may pass null.
std::map<std::string, ReadBack> readBack(const std::string& path, std::vector<std::string>* order) {
  Result<provision::ZipReader> reader = provision::ZipReader::open(path);
  EXPECT_TRUE(reader) << reader.error().message();
  std::map<std::string, ReadBack> out;
  if (!reader) return out;
  for (const provision::ZipEntry& e : reader->entries()) {
    if (order) order->push_back(e.name);
    Result<provision::EntryStream> s = reader->openEntry(e);
    EXPECT_TRUE(s) << s.error().message();
    std::string content;
    char buffer[4096];
    // Reads until a read gives 0 bytes, the end of the member. A failed read also leaves the loop,
    // after being reported, or it would repeat for ever.
    for (;;) {
      Result<std::size_t> n = s->read(buffer, sizeof buffer);
      EXPECT_TRUE(n) << e.name << ": " << n.error().message();
      if (!n || *n == 0) break;
      content.append(buffer, *n);
    }
    out[e.name] = {e.mode, e.method, content};
  }
  return out;
}

// Checks an archive of sample(), whatever options wrote it.
void expectSample(const std::string& path) {
  std::vector<std::string> order;
  std::map<std::string, ReadBack> got = readBack(path, &order);
  // Byte order puts "bin/" before the names it is a prefix of, and "bin/node" before "bin/npm"
  // because `o` is less than `p`. This check also proves that each member is there: `got[...]`
  // below inserts a zeroed entry for a missing name, which would pass for "empty" with method 0
  // and no content.
  EXPECT_THAT(order, ::testing::ElementsAre("bin/", "bin/node", "bin/npm", "caf\xC3\xA9.txt",
                                            "empty", "lib/npm.js"));
  EXPECT_EQ(got["lib/npm.js"].content, bigText());
  // Zip's method numbers: 8 is deflate, 0 is stored.
  EXPECT_EQ(got["lib/npm.js"].method, 8);
  EXPECT_EQ(got["bin/node"].mode, (EntryMode{EntryKind::kFile, 0755}));
  EXPECT_EQ(got["bin/"].mode, (EntryMode{EntryKind::kDirectory, 0755}));
  EXPECT_EQ(got["bin/npm"].mode, (EntryMode{EntryKind::kSymlink, 0777}));
  EXPECT_EQ(got["bin/npm"].content, "../lib/npm.js");
  EXPECT_EQ(got["bin/npm"].method, 0);
  EXPECT_EQ(got["empty"].method, 0);
  EXPECT_EQ(got["empty"].content, "");
  EXPECT_EQ(got["caf\xC3\xA9.txt"].mode, (EntryMode{EntryKind::kFile, 0444}));
}

TEST(ZipWriterTest, MembersReadBackSortedWithTheirModes) {
  testing::TempDir dir;
  expectSample(written(dir, "a.zip", sample()));
}

TEST(ZipWriterTest, Zip64FieldsReadBackTheSame) {
  testing::TempDir dir;
  // The same expectations as without the option: ZIP64 fields must change nothing that a reader
  // sees.
  expectSample(written(dir, "a.zip", sample(), ZipWriteOptions{.alwaysZip64 = true}));
}

TEST(ZipWriterTest, TheSameMembersGiveTheSameBytes) {
  testing::TempDir dir;
  std::vector<ZipMember> reversed = sample();
  // Only the order of the input differs between the first two archives, so equal bytes show that
  // the order given leaves no trace.
  std::reverse(reversed.begin(), reversed.end());
  const std::string a = *platform::readFile(written(dir, "a.zip", sample()));
  const std::string b = *platform::readFile(written(dir, "b.zip", reversed));
  EXPECT_EQ(a, b);
  const std::string later =
      *platform::readFile(written(dir, "c.zip", sample(), ZipWriteOptions{.time = 1767225600}));
  // The time is the one input changed here, and it must reach the bytes.
  EXPECT_NE(a, later);
  // The first local header's time and date fields.
  EXPECT_EQ(later.substr(10, 4), std::string("\x00\x00\x21\x5C", 4));
  // In a local header the time is at offset 10 and the date at 12, both little-endian. For
  // 2026-01-01 the date is (2026 - 1980) << 9 | 1 << 5 | 1 = 0x5C21, stored as 21 5C; for
  // 1980-01-01 it is 0x0021. The length 4 is given because the literals contain zero bytes, where
  // a string built from a plain literal would end.
  EXPECT_EQ(a.substr(10, 4), std::string("\x00\x00\x21\x00", 4));
}

TEST(ZipWriterTest, MoreMembersThanTheClassicCountHolds) {
  testing::TempDir dir;
  std::vector<ZipMember> many;
  // The classic end record counts entries in 16 bits, at most 65535, so 70000 need the ZIP64 one.
  // Empty members keep the archive small.
  for (int i = 0; i < 70000; ++i) many.push_back(file("f/" + std::to_string(i), ""));
  Result<provision::ZipReader> reader = provision::ZipReader::open(written(dir, "m.zip", many));
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ(reader->entries().size(), 70000u);
}

TEST(ZipWriterTest, RefusesMembersItCannotWriteFaithfully) {
  // The last two cases change `size` after file() has set it, so that the declaration and the
  // content disagree by one byte in either direction.
  const struct {
    const char* what;
    std::vector<ZipMember> members;
    const char* said;
  } cases[] = {
      {"two names alike", {file("a", "1"), file("a", "2")}, "two members named a"},
      {"an empty name", {file("", "1")}, "a member without a name"},
      {"content shorter than declared",
       {[] {
         ZipMember m = file("a", "12");
         m.size = 3;
         return m;
       }()},
       "gave 2 bytes where it declares 3"},
      {"content longer than declared",
       {[] {
         ZipMember m = file("a", "1234");
         m.size = 3;
         return m;
       }()},
       "gave 4 bytes where it declares 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    Result<platform::File> out = platform::File::create(dir.join("x.zip"), 0644);
    ASSERT_TRUE(out);
    // `c.members` is const and is copied into the call.
    Result<ZipWritten> w = writeZip(*out, c.members);
    ASSERT_FALSE(w);
    EXPECT_THAT(w.error().message(), HasSubstr(c.said));
  }
}

TEST(ZipWriterTest, DosTimesWithinTheirRange) {
  // Each `dos` value is the date in the high half and the time in the low half. For 13:01:01 the
  // time is 13 << 11 | 1 << 5 | 1 / 2 = 0x6820, the odd second rounded down. The last case is
  // 2107-12-31 23:59:58: 127 << 9 | 12 << 5 | 31 = 0xFF9F and 23 << 11 | 59 << 5 | 29 = 0xBF7D.
  const struct {
    std::uint64_t seconds;
    std::uint32_t dos;
  } cases[] = {
      {0, 0x00210000},                            // before 1980: 1980-01-01
      {315532800, 0x00210000},                    // 1980-01-01 00:00:00
      {1767225600, 0x5C210000},                   // 2026-01-01 00:00:00
      {1767225600 + 13 * 3600 + 61, 0x5C216820},  // 13:01:01, seconds in steps of two
      {951782400, 0x285D0000},                    // 2000-02-29, a leap day
      {~std::uint64_t{0}, 0xFF9FBF7D},            // past 2107: its last time
  };
  for (const auto& c : cases) EXPECT_EQ(dosDateTime(c.seconds), c.dos) << c.seconds;
}

}  // namespace
}  // namespace qm::pack
