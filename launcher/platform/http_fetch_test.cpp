/*
 * Checks over a loopback server when fetchUrl() can tell the response handler how long the body
 * will be. Each case pairs a raw HTTP answer with the length expected for it, and the single test
 * body fetches the answer, records what both handlers receive and compares. The three answers all
 * decode to the same seven bytes, so the cases differ only in how the body is framed or encoded.
 */
#include "launcher/platform/http_fetch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "launcher/testing/gzip.h"
#include "launcher/testing/http_server.h"

namespace qm {
namespace {

using qm::testing::LoopbackHttpServer;
using qm::testing::Reply;

using qm::testing::gzipOf;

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
  // The outer optional tells whether the response handler ran, the inner one is the length it was
  // given. With a single optional, a handler that was never called would look like an answer
  // without a length.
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

// Content-Length counts the bytes sent: for the plain answer that is 7, the size of "payload"
// itself, but for gzip it is the compressed size, so no length may be passed on. A chunked answer
// gives no total before its chunks.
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
