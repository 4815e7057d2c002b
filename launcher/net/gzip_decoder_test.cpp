// Tests of the streaming gzip decoder: whole, split and broken bodies.
#include "launcher/net/gzip_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/testing/gzip.h"

namespace qm::net {
namespace {

using qm::testing::gzipOf;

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
  EXPECT_EQ(e.message(), "disk full");
}

}  // namespace
}  // namespace qm::net
