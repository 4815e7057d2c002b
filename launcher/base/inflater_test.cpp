// Tests of the inflater: zlib's output and CRC-32 for any split of input and output, and its
// verdicts on broken streams.
#include "launcher/base/inflater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "launcher/testing/gzip.h"

namespace qm {
namespace {

using ::testing::HasSubstr;

// Runs the inflater over streams fed and drained in pieces of chosen sizes, and compares bytes,
// checksum and leftover input with what zlib or the known plain text gives. Most tests go through
// inflateAll, which drives one Inflater to its end, to an error or to a standstill and returns an
// Outcome to check. The reset test drives an Inflater itself, because it needs the same one for
// two gzip members.
std::uint32_t zlibCrc(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// What a run left behind. After a failure `out` still holds what came out before it, and `left`
// counts the stream's bytes not taken, whether handed over or not.
struct Outcome {
  std::string out;
  Error error;
  bool ended = false;
  std::uint32_t crc = 0;
  std::size_t left = 0;
};

// Feeds `stream` in pieces of `piece` bytes and takes the output through `chunk` bytes.
Outcome inflateAll(InflateFormat format, const std::string& stream, std::size_t piece,
                   std::size_t chunk) {
  Outcome run;
  Inflater inflater(format);
  std::string buffer(chunk, '\0');
  std::size_t fed = 0;
  for (;;) {
    // New input goes in only once the last is used up, as setInput replaces it. The inflater reads
    // straight from `stream`, which therefore has to outlive the loop.
    if (inflater.inputLeft() == 0 && fed < stream.size()) {
      const std::size_t n = std::min(piece, stream.size() - fed);
      inflater.setInput(reinterpret_cast<const unsigned char*>(stream.data()) + fed, n);
      fed += n;
    }
    Result<std::size_t> n =
        inflater.inflate(reinterpret_cast<unsigned char*>(buffer.data()), buffer.size());
    if (!n) {
      run.error = n.error();
      break;
    }
    run.out.append(buffer.data(), *n);
    // A return of 0 alone does not end the run, since the inflater may just want the next piece.
    // Only with nothing left to feed does it mean that the stream was cut short.
    if (inflater.ended() || (*n == 0 && inflater.inputLeft() == 0 && fed == stream.size())) break;
  }
  run.ended = inflater.ended();
  run.crc = inflater.crc();
  // Input the inflater still holds and input never fed to it are added, so the result does not
  // depend on the piece size.
  run.left = inflater.inputLeft() + (stream.size() - fed);
  return run;
}

// The values repeat every 7 * 251 = 1757 bytes, well inside deflate's 32 KiB window, so a
// compressor finds matches to copy.
std::string patterned(std::size_t size) {
  std::string data;
  for (std::size_t i = 0; i < size; ++i) data.push_back(static_cast<char>((i * i / 7) % 251));
  return data;
}

std::string noise(std::size_t size) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 gen(7);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(gen());
  return data;
}

TEST(InflaterTest, GivesZlibsBytesAndCrcForAnySplitOfInputAndOutput) {
  const std::string text = patterned(300000);
  const std::string random = noise(200000);
  // Level 0 stores the text uncompressed, Z_HUFFMAN_ONLY uses no matches and Z_RLE only matches at
  // distance one, so different kinds of block are read. The entries of `inputs` must stay in the
  // same order as these.
  const std::string streams[] = {testing::rawDeflateOf("", 6),
                                 testing::rawDeflateOf(text, 0),
                                 testing::rawDeflateOf(text, 1),
                                 testing::rawDeflateOf(text, 9),
                                 testing::rawDeflateOf(text, 6, Z_HUFFMAN_ONLY),
                                 testing::rawDeflateOf(std::string(1 << 20, 'z') + text, 6, Z_RLE),
                                 testing::rawDeflateOf(random, 6)};
  const std::string inputs[] = {"",    text, text, text, text, std::string(1 << 20, 'z') + text,
                                random};
  for (std::size_t i = 0; i < std::size(streams); ++i) {
    // Each pair is an input piece and an output chunk: single input bytes, single output bytes, a
    // middling split, and the whole stream at once.
    for (auto [piece, chunk] : {std::pair<std::size_t, std::size_t>{1, 65536},
                                {7, 1},
                                {65536, 4000},
                                {streams[i].size(), 1 << 20}}) {
      // With one output byte a call, the input of 1,348,576 bytes would take over a million calls;
      // the shorter ones still cover this split.
      if (chunk == 1 && inputs[i].size() > 400000) continue;
      Outcome run = inflateAll(InflateFormat::kDeflate, streams[i], piece, chunk);
      ASSERT_FALSE(run.error) << run.error.message();
      EXPECT_TRUE(run.ended) << i << " " << piece << " " << chunk;
      // Compared inside EXPECT_TRUE so that a mismatch does not print the whole buffers.
      EXPECT_TRUE(run.out == inputs[i]) << i << " " << piece << " " << chunk;
      EXPECT_EQ(run.crc, zlibCrc(inputs[i])) << i;
      EXPECT_EQ(run.left, 0u);
    }
  }
}

TEST(InflaterTest, LeavesWhatFollowsTheStream) {
  const std::string data = patterned(5000);
  for (std::size_t piece : {std::size_t{1}, std::size_t{100000}}) {
    Outcome run =
        inflateAll(InflateFormat::kDeflate, testing::rawDeflateOf(data, 6) + "tail", piece, 300);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.out, data);
    // The 4 bytes of "tail" must all be counted, including whole bytes that igzip had already read
    // ahead into its bit buffer.
    EXPECT_EQ(run.left, 4u) << piece;
  }
}

TEST(InflaterTest, ACutStreamHasNoEndAndNoError) {
  // Half a stream looks the same as one whose next piece has not come yet, so the caller has to
  // check ended() to notice the cut.
  const std::string stream = testing::rawDeflateOf(patterned(100000), 6);
  Outcome run =
      inflateAll(InflateFormat::kDeflate, stream.substr(0, stream.size() / 2), 4096, 4096);
  EXPECT_FALSE(run.error) << run.error.message();
  EXPECT_FALSE(run.ended);
}

struct Broken {
  const char* label;
  InflateFormat format;
  std::string stream;
  const char* message;
};

// googletest prints a parameter through this overload; without it the raw bytes of the struct
// would be shown.
void PrintTo(const Broken& c, std::ostream* os) { *os << c.label; }

class BrokenStreamTest : public ::testing::TestWithParam<Broken> {};

TEST_P(BrokenStreamTest, FailsSayingWhy) {
  // Fed byte by byte, the gzip flags arrive in a call of their own, so the check for reserved
  // flags must count header bytes across calls.
  for (std::size_t piece : {std::size_t{1}, std::size_t{1 << 20}}) {
    Outcome run = inflateAll(GetParam().format, GetParam().stream, piece, 4096);
    ASSERT_TRUE(run.error) << piece;
    EXPECT_THAT(run.error.message(), HasSubstr(GetParam().message));
    // A wrong gzip trailer is found after the last block is finished, and even then the stream
    // must not count as ended.
    EXPECT_FALSE(run.ended);
  }
}

// A gzip member with one byte changed at `pos` (counted from the end where negative).
std::string gzipWith(long pos, char byte) {
  std::string s = testing::gzipOf(patterned(20000));
  // Offset 3 is the flags byte; the trailer's CRC-32 starts at -8 and its size at -4. `byte` must
  // differ from the one it replaces, or the member stays valid.
  s[pos < 0 ? s.size() + pos : pos] = byte;
  return s;
}

// Streams holding a zero byte are given with their length, as a C string would end there. The
// stored block's length 5 would need the check bytes fa ff, and it has fb ff.
INSTANTIATE_TEST_SUITE_P(
    Streams, BrokenStreamTest,
    ::testing::Values(
        // A final stored block of 5 bytes whose length check is not the length's complement.
        Broken{"StoredLengthCheck", InflateFormat::kDeflate,
               std::string("\x01\x05\x00\xfb\xff"
                           "abcde",
                           10),
               "invalid block"},
        Broken{"ReservedBlockType", InflateFormat::kDeflate, "\x07", "invalid block"},
        // A fixed block whose first code is a copy of 3 bytes from 1 byte back.
        Broken{"DistanceTooFarBack", InflateFormat::kDeflate, std::string("\x03\x02\x00", 3),
               "distance too far back"},
        Broken{"NotGzip", InflateFormat::kGzip, std::string("abc\0 no gzip here", 17),
               "not a gzip header"},
        // zlib and the format refuse reserved flags; igzip alone would let them pass. Each of
        // the three on its own.
        Broken{"ReservedGzipFlag20", InflateFormat::kGzip, gzipWith(3, '\x20'),
               "reserved gzip header flags set"},
        Broken{"ReservedGzipFlag40", InflateFormat::kGzip, gzipWith(3, '\x40'),
               "reserved gzip header flags set"},
        Broken{"ReservedGzipFlag80", InflateFormat::kGzip, gzipWith(3, '\x80'),
               "reserved gzip header flags set"},
        Broken{"GzipCrc", InflateFormat::kGzip, gzipWith(-8, '\x00'), "checksum mismatch"},
        Broken{"GzipSize", InflateFormat::kGzip, gzipWith(-4, '\x01'), "checksum mismatch"}),
    [](const ::testing::TestParamInfo<Broken>& p) { return std::string(p.param.label); });

// The one known difference from zlib: a Huffman code that leaves codes unassigned is refused by
// zlib when it is read, and by igzip only when an unassigned code turns up in the data. This
// stream's literal/length code is such a code, and its data uses none of the missing ones.
TEST(InflaterTest, DecodesAnIncompleteCodeThatZlibRefuses) {
  const std::string stream(
      "\x9d\xd1\xcb\x09\x80\x30\x10\x45\xd1\x3d\x55\xbc\x12\x1c\xff\x96\x33\xe0\x88\x81\x90\x88"
      "\x19\xd0\xf2\xd5\x0e\x7c\xae\x2f\x67\x75\x63\x48\x86\x1a\x79\x85\xc2\xed\x72\xf8\xa6\x16"
      "\x1d\x2d\x7a\x5a\x0c\xb4\x18\x69\x31\xd1\x62\xe6\x0f\xfe\x98\xce\x5f\x17\x7e\xbb\xf0\xdf"
      "\x85\x1f\x2f\x1f\xcf\xdf\x61\x72\x20\x74\x68\x1f\x20\x65\x6e\x64",
      82);
  z_stream z{};
  // Negative window bits make zlib read bare deflate data without a header.
  ASSERT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  char out[64];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out);
  z.avail_out = sizeof out;
  EXPECT_EQ(inflate(&z, Z_NO_FLUSH), Z_DATA_ERROR);
  EXPECT_STREQ(z.msg, "invalid literal/lengths set");
  (void)inflateEnd(&z);

  // One output byte at a time also makes the decoder stop and resume within this code.
  Outcome run = inflateAll(InflateFormat::kDeflate, stream, 3, 1);
  EXPECT_FALSE(run.error) << run.error.message();
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.out.size(), 14u);
  // zlib gives no output to compare with here, so the checksum is checked against the inflater's
  // own bytes.
  EXPECT_EQ(run.crc, zlibCrc(run.out));
}

TEST(InflaterTest, ResetStartsTheNextGzipMemberWithTheInputLeft) {
  const std::string two = testing::gzipOf("first ") + testing::gzipOf("second");
  Inflater inflater(InflateFormat::kGzip);
  // Both members are handed over in one go; reset() must keep the position in this input for the
  // second to be found.
  inflater.setInput(reinterpret_cast<const unsigned char*>(two.data()), two.size());
  std::string out;
  unsigned char buffer[100];
  for (int member = 0; member < 2; ++member) {
    while (!inflater.ended()) {
      Result<std::size_t> n = inflater.inflate(buffer, sizeof buffer);
      ASSERT_TRUE(n) << n.error().message();
      // Without this check, a call that gives nothing before the end would repeat forever.
      ASSERT_TRUE(*n > 0 || inflater.ended()) << "stalled in member " << member;
      out.append(reinterpret_cast<const char*>(buffer), *n);
    }
    if (member == 0) inflater.reset();
  }
  EXPECT_EQ(out, "first second");
  EXPECT_EQ(inflater.inputLeft(), 0u);
}

TEST(Crc32OfTest, IsZlibsCrcInOneGoOrInPieces) {
  const std::string data = noise(1 << 20);
  // The sizes take in no bytes, a single byte and both sides of 16.
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 1000u, 1u << 20}) {
    const std::string part = data.substr(0, size);
    EXPECT_EQ(crc32Of(0, part.data(), part.size()), zlibCrc(part)) << size;
    // For 1000 bytes the pieces are 333 and 667. For sizes 0 and 1 the first piece is empty and
    // must leave the checksum at 0.
    const std::size_t half = size / 3;
    EXPECT_EQ(crc32Of(crc32Of(0, part.data(), half), part.data() + half, size - half),
              zlibCrc(part))
        << size;
  }
}

}  // namespace
}  // namespace qm
