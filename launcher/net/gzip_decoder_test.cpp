// Tests of the streaming gzip decoder: whole, split and broken bodies.
#include "launcher/net/gzip_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

TEST(GzipDecoderTest, GarbageFailsWithTheInflatersErrorAsItsCause) {
  GzipDecoder decoder([](const char*, std::size_t) { return Error(); });
  Error e = decoder.feed("this is not gzip", 16);
  ASSERT_TRUE(e);
  ASSERT_NE(e.cause(), nullptr) << e.message();
  EXPECT_EQ(e.message(), "gzip: " + e.cause()->message());
}

// A body of zeros decodes to about 1030 times its size, past the bound of 1000 times the bytes
// received plus 1 MiB: the sink gets exactly that much, never more, and the body is refused.
TEST(GzipDecoderTest, DecodesAtMostAThousandTimesWhatCameInPlusOneMebibyte) {
  const std::string encoded = gzipOf(std::string(64 << 20, '\0'));
  std::uint64_t received = 0;
  std::uint64_t decoded = 0;
  GzipDecoder decoder([&](const char*, std::size_t n) {
    decoded += n;
    EXPECT_LE(decoded, 1000 * received + (1 << 20));
    return Error();
  });
  Error e;
  for (std::size_t i = 0; i < encoded.size() && !e; i += 1000) {
    const std::size_t n = std::min<std::size_t>(1000, encoded.size() - i);
    received += n;
    e = decoder.feed(encoded.data() + i, n);
  }
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(),
            "gzip: the body decodes to more than 1000 times its encoded size plus 1 MiB");
  EXPECT_EQ(decoded, 1000 * received + (1 << 20));
}

// Within the bound: 1 MiB from a few bytes, and data that deflate shrinks a hundredfold.
TEST(GzipDecoderTest, BodiesWithinTheBoundDecodeWhole) {
  std::string sparse(8 << 20, '\0');
  for (std::size_t i = 0; i < sparse.size(); i += 100) sparse[i] = static_cast<char>(i / 100 % 251);
  for (const std::string& data : {std::string(1 << 20, 'z'), sparse}) {
    Error finish;
    EXPECT_EQ(decode(gzipOf(data), 4096, &finish), data);
    EXPECT_FALSE(finish) << finish.message();
  }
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
