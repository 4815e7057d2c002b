// Tests of URL splitting and redaction.
#include "launcher/base/url.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(ParseUrlTest, SplitsEveryPart) {
  std::optional<Url> u = parseUrl("HTTPS://Me:s3cret@Example.TEST:8443/a/b.zip?x=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->user, "Me");
  EXPECT_EQ(u->password, "s3cret");
  EXPECT_EQ(u->host, "example.test");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->pathAndQuery, "/a/b.zip?x=1");
}

TEST(ParseUrlTest, DefaultsAndIpv6) {
  std::optional<Url> u = parseUrl("http://[::1]");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "::1");
  EXPECT_EQ(u->effectivePort(), "80");
  EXPECT_EQ(u->pathAndQuery, "/");
  EXPECT_EQ(parseUrl("https://h?q")->pathAndQuery, "/?q");
  EXPECT_EQ(parseUrl("https://h")->effectivePort(), "443");
  EXPECT_FALSE(parseUrl("https://h")->password);
}

TEST(ParseUrlTest, RefusesWhatIsNoUrl) {
  for (const char* bad : {"example.test/x", "://h", "http://", "http://h:8x/", "http://[::1/"}) {
    EXPECT_FALSE(parseUrl(bad)) << bad;
  }
}

struct RedactCase {
  const char* in;
  const char* out;
};

class RedactUrlTest : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactUrlTest, HidesPasswordsAndQueryValues) {
  EXPECT_EQ(redactUrl(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactUrlTest,
    ::testing::Values(
        RedactCase{"https://example.test/node.zip", "https://example.test/node.zip"},
        RedactCase{"https://user:pa:ss@h/x", "https://user:xxxxx@h/x"},
        RedactCase{"https://user@h/x", "https://xxxxx@h/x"},
        RedactCase{"http://ghp_SECRETTOKEN@host/a.zip?apikey", "http://xxxxx@host/a.zip?xxxxx"},
        RedactCase{"https://h/x?token=abc&sig=def&flag", "https://h/x?token=xxxxx&sig=xxxxx&xxxxx"},
        RedactCase{"https://h/x?a=1&&b", "https://h/x?a=xxxxx&&xxxxx"},
        RedactCase{"https://u:p@h?t=1#part", "https://u:xxxxx@h?t=xxxxx#part"},
        RedactCase{"https://h/a@b?x=", "https://h/a@b?x="},
        RedactCase{"not a url?secret=1", "not a url?secret=xxxxx"},
        // The shown URL stays on one line whatever the manifest put in it.
        RedactCase{"https://h/a\nError: b\r.zip?k=v\n",
                   "https://h/a\\x0AError: b\\x0D.zip?k=xxxxx"},
        RedactCase{"https://h/\xe2\x80\xae"
                   "piz.exe",
                   "https://h/\\xE2\\x80\\xAEpiz.exe"}));

struct SplitCase {
  const char* text;
  const char* host;
  const char* port;
  HostPort::Fault fault;
};

class SplitHostPortTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitHostPortTest, SplitsAtTheBracketOrTheLastColon) {
  const HostPort split = splitHostPort(GetParam().text);
  EXPECT_EQ(split.host, GetParam().host);
  EXPECT_EQ(split.port, GetParam().port);
  EXPECT_EQ(split.fault, GetParam().fault);
}

using Fault = HostPort::Fault;
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitHostPortTest,
    ::testing::Values(SplitCase{"proxy.corp", "proxy.corp", "", Fault::kNone},
                      SplitCase{"proxy.corp:3128", "proxy.corp", "3128", Fault::kNone},
                      SplitCase{"a:b:80", "a:b", "80", Fault::kNone},
                      SplitCase{"[::1]", "::1", "", Fault::kNone},
                      SplitCase{"[::1]:8080", "::1", "8080", Fault::kNone},
                      SplitCase{"[::1]:", "::1", "", Fault::kNone},
                      SplitCase{"[::1", "[::1", "", Fault::kNoClosingBracket},
                      SplitCase{"[::1]x", "::1", "", Fault::kTextAfterBracket}));

TEST(PercentDecodeTest, DecodesEscapesAndRefusesBrokenOnes) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"", ""},
      {"plain+name.zip", "plain+name.zip"},
      {"a%20b", "a b"},
      {"%41%6a%6A", "Ajj"},
      {"%2F%5c", "/\\"},
      {"%00x", std::string("\0x", 2)},
      {"%C3%A9", "\xC3\xA9"},
      {"%2541", "%41"},
      {"%", std::nullopt},
      {"a%4", std::nullopt},
      {"%4g", std::nullopt},
      {"%g4", std::nullopt},
      {"%%41", std::nullopt},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(percentDecode(text), decoded) << text;
}

}  // namespace
}  // namespace qm
