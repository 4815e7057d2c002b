#include "launcher/platform/http_fetch.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>

#include "launcher/testing/http_server.h"

namespace qm {
namespace {

using qm::testing::LoopbackHttpServer;
using qm::testing::Reply;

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

struct LengthCase {
  const char* name;
  std::string answer;
  std::optional<std::uint64_t> length;
};

class BodyLengthTest : public ::testing::TestWithParam<LengthCase> {};

// The length handed to the response handler counts the bytes the body handler will get.
TEST_P(BodyLengthTest, IsTheDecodedBodysLengthOrNothing) {
  LoopbackHttpServer server([](const std::string&) { return Reply{GetParam().answer}; });
  FetchOptions options;
  options.useProxy = false;
  std::optional<std::optional<std::uint64_t>> seen;
  std::string body;
  Error e = fetchUrl(
      server.url("/archive.zip"), options,
      [&](int, const std::string&, std::optional<std::uint64_t> length) -> Result<bool> {
        seen = length;
        return true;
      },
      [&](const char* data, std::size_t size) {
        body.append(data, size);
        return Error();
      });
  ASSERT_FALSE(e) << e.message();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, GetParam().length);
  EXPECT_EQ(body, "payload");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BodyLengthTest,
    ::testing::Values(
        LengthCase{"Plain", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\npayload", 7},
        LengthCase{"Gzip",
                   "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                       std::to_string(gzipOf("payload").size()) + "\r\n\r\n" + gzipOf("payload"),
                   std::nullopt},
        LengthCase{"Chunked",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\npayload\r\n0\r\n\r\n",
                   std::nullopt}),
    [](const ::testing::TestParamInfo<LengthCase>& param) { return param.param.name; });

}  // namespace
}  // namespace qm
