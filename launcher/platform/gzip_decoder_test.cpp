/*
 * Compresses text with zlib, feeds it to a GzipDecoder in pieces and compares what reaches the
 * decoder's sink with the original. Input is passed to feed() in order, and finish() is called
 * once after the last piece to tell whether the body was complete. Errors can therefore surface at
 * feed() or only at finish(), and the tests pin down which.
 */
#include "launcher/platform/gzip_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace qm {
namespace {

// Adding 16 to the window bits makes zlib write a gzip wrapper. The buffer covers the worst case,
// so one deflate() call finishes the stream.
std::string gzipOf(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Every feed() must succeed here, while the result of finish() goes to the caller, who may expect
// a failure. `piece` must not be zero, or the loop would never advance.
std::string decode(const std::string& encoded, std::size_t piece, Error* finishError) {
  std::string out;
  GzipDecoder decoder([&out](const char* d, std::size_t n) {
    out.append(d, n);
    return Error();
  });
  for (std::size_t i = 0; i < encoded.size(); i += piece) {
    Error e = decoder.feed(encoded.data() + i, std::min(piece, encoded.size() - i));
    EXPECT_FALSE(e) << e.message();
  }
  *finishError = decoder.finish();
  return out;
}

TEST(GzipDecoderTest, DecodesInAnyPieceSize) {
  std::string data;
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>((i * 7) % 251));
  std::string encoded = gzipOf(data);
  // One-byte pieces split the gzip header and trailer across calls.
  for (std::size_t piece : {std::size_t{1}, std::size_t{1000}, encoded.size()}) {
    Error finish;
    EXPECT_EQ(decode(encoded, piece, &finish), data) << piece;
    EXPECT_FALSE(finish) << finish.message();
  }
}

TEST(GzipDecoderTest, ConcatenatedMembersMakeOneBody) {
  Error finish;
  EXPECT_EQ(decode(gzipOf("first ") + gzipOf("second"), 5, &finish), "first second");
  EXPECT_FALSE(finish);
}

TEST(GzipDecoderTest, TruncatedBodyFailsAtTheEnd) {
  std::string encoded = gzipOf(std::string(100000, 'x'));
  // Half a stream is valid as far as it goes, so only finish() can notice the missing end.
  encoded.resize(encoded.size() / 2);
  Error finish;
  decode(encoded, 4096, &finish);
  EXPECT_TRUE(finish);
}

TEST(GzipDecoderTest, GarbageFails) {
  GzipDecoder decoder([](const char*, std::size_t) { return Error(); });
  EXPECT_TRUE(decoder.feed("this is not gzip", 16));
}

TEST(GzipDecoderTest, SinkErrorStopsDecoding) {
  std::string encoded = gzipOf("payload");
  GzipDecoder decoder([](const char*, std::size_t) { return Error::make("disk full"); });
  Error e = decoder.feed(encoded.data(), encoded.size());
  ASSERT_TRUE(e);
  // The sink's own error comes back from feed() with its message unchanged.
  EXPECT_EQ(e.message(), "disk full");
}

}  // namespace
}  // namespace qm
