// Tests of the proxy choice: the variables' names and NO_PROXY's forms.
#include "launcher/net/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace qm::net {
namespace {

TEST(ProxySettingsTest, UpperCaseNamesComeFirst) {
  std::map<std::string, std::string, std::less<>> env = {{"HTTP_PROXY", "upper:1"},
                                                         {"http_proxy", "lower:1"},
                                                         {"HTTPS_PROXY", ""},
                                                         {"https_proxy", "lower:2"},
                                                         {"no_proxy", "example.test"}};
  ProxySettings s = proxySettingsFrom([&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  EXPECT_EQ(s.httpProxy, "upper:1");
  EXPECT_EQ(s.httpsProxy, "lower:2");
  EXPECT_EQ(s.noProxy, "example.test");
}

struct ProxyCase {
  const char* url;
  const char* noProxy;
  const char* expected;  // nullptr: a direct connection.
};

class ProxyForUrlTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyForUrlTest, ChoosesProxyOrDirect) {
  const ProxyCase& c = GetParam();
  ProxySettings settings{"http://hp:3128", "hsp:8080", c.noProxy};
  std::optional<Url> url = parseUrl(c.url);
  ASSERT_TRUE(url) << c.url;
  std::optional<std::string> got = proxyForUrl(*url, settings);
  if (c.expected == nullptr) {
    EXPECT_EQ(got, std::nullopt) << c.url << " with NO_PROXY=" << c.noProxy;
  } else {
    EXPECT_EQ(got, c.expected) << c.url << " with NO_PROXY=" << c.noProxy;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyForUrlTest,
    ::testing::Values(ProxyCase{"http://example.test/x", "", "http://hp:3128"},
                      ProxyCase{"https://example.test/x", "", "http://hsp:8080"},
                      ProxyCase{"http://localhost:3000", "", nullptr},
                      ProxyCase{"http://LOCALHOST:3000", "", nullptr},
                      ProxyCase{"http://127.0.0.1:3000", "", nullptr},
                      ProxyCase{"http://127.8.9.10/", "", nullptr},
                      ProxyCase{"http://[::1]:3000/", "", nullptr},
                      ProxyCase{"http://a.example.test/", "*", nullptr},
                      ProxyCase{"http://example.test/", "other.test, example.test", nullptr},
                      ProxyCase{"http://sub.example.test/", "example.test", nullptr},
                      ProxyCase{"http://badexample.test/", "example.test", "http://hp:3128"},
                      ProxyCase{"http://example.test/", ".example.test", "http://hp:3128"},
                      ProxyCase{"http://a.example.test/", "*.example.test", nullptr},
                      ProxyCase{"http://example.test:8080/", "example.test:8080", nullptr},
                      ProxyCase{"http://example.test/", "example.test:8080", "http://hp:3128"},
                      ProxyCase{"https://example.test/", "example.test:443", nullptr},
                      ProxyCase{"http://10.1.2.3/", "10.0.0.0/8", nullptr},
                      ProxyCase{"http://11.1.2.3/", "10.0.0.0/8", "http://hp:3128"},
                      ProxyCase{"http://192.168.1.7/", "192.168.1.7", nullptr},
                      ProxyCase{"http://[2001:db8::5]/", "2001:db8::/32", nullptr},
                      ProxyCase{"http://[2001:db9::5]/", "2001:db8::/32", "http://hp:3128"},
                      ProxyCase{"http://[2001:db8::5]:81/", "[2001:db8::5]:81", nullptr},
                      ProxyCase{"http://Example.Test/", " EXAMPLE.test ", nullptr}));

TEST(ProxyForUrlTest, NothingSetMeansDirect) {
  std::optional<Url> url = parseUrl("https://example.test/");
  ASSERT_TRUE(url);
  EXPECT_EQ(proxyForUrl(*url, ProxySettings{}), std::nullopt);
}

struct ProxyUrlCase {
  const char* text;
  const char* host;  // nullptr: refused.
  const char* port;
  const char* user;  // nullptr: no credentials.
  const char* password;
};

void PrintTo(const ProxyUrlCase& c, std::ostream* os) { *os << c.text; }

ProxyUrlCase refused(const char* text) { return {text, nullptr, nullptr, nullptr, nullptr}; }

class ParseProxyUrlTest : public ::testing::TestWithParam<ProxyUrlCase> {};

TEST_P(ParseProxyUrlTest, SplitsAndDecodes) {
  const ProxyUrlCase& c = GetParam();
  Result<platform::ProxyServer> got = parseProxyUrl(c.text);
  if (c.host == nullptr) {
    ASSERT_FALSE(got) << c.text << " gives host " << got->host;
    return;
  }
  ASSERT_TRUE(got) << c.text << ": " << got.error().message();
  EXPECT_EQ(got->host, c.host) << c.text;
  EXPECT_EQ(got->port, c.port) << c.text;
  if (c.user == nullptr) {
    EXPECT_FALSE(got->credentials) << c.text;
  } else {
    ASSERT_TRUE(got->credentials) << c.text;
    EXPECT_EQ(got->credentials->user, c.user) << c.text;
    EXPECT_EQ(got->credentials->password, c.password) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseProxyUrlTest,
    ::testing::Values(
        ProxyUrlCase{"http://proxy.corp:3128", "proxy.corp", "3128", nullptr, nullptr},
        ProxyUrlCase{"HTTP://Proxy.Corp:3128/", "proxy.corp", "3128", nullptr, nullptr},
        ProxyUrlCase{"proxy.corp:8080", "proxy.corp", "8080", nullptr, nullptr},
        ProxyUrlCase{"http://proxy.corp", "proxy.corp", "80", nullptr, nullptr},
        ProxyUrlCase{"http://[2001:db8::1]:3128", "2001:db8::1", "3128", nullptr, nullptr},
        ProxyUrlCase{"http://alice:s3cret@127.0.0.1:18888", "127.0.0.1", "18888", "alice",
                     "s3cret"},
        ProxyUrlCase{"alice:s3cret@127.0.0.1:18888", "127.0.0.1", "18888", "alice", "s3cret"},
        ProxyUrlCase{"http://alice@proxy:1", "proxy", "1", "alice", ""},
        ProxyUrlCase{"http://alice:@proxy:1", "proxy", "1", "alice", ""},
        ProxyUrlCase{"http://@proxy:1", "proxy", "1", nullptr, nullptr},
        ProxyUrlCase{"http://CORP%5Calice:p%40ss%3Aw%25rd@proxy:1", "proxy", "1", "CORP\\alice",
                     "p@ss:w%rd"},
        ProxyUrlCase{"http://al%69ce:s3cret%2Ex@proxy:1", "proxy", "1", "alice", "s3cret.x"},
        ProxyUrlCase{"http://j%C3%BCrgen:%E2%82%AC%F0%9F%94%91@proxy:1", "proxy", "1",
                     "j\u00fcrgen", "\u20ac\U0001F511"},
        // The last "@" ends the user part, the first ":" ends the user name: raw "@" and ":"
        // in a password, and even "/", "?" and "#", still mean what they say.
        ProxyUrlCase{"http://alice:p@ss:w/rd?#@proxy:1", "proxy", "1", "alice", "p@ss:w/rd?#"},
        refused("http://alice:%4@proxy:1"), refused("http://alice:%@proxy:1"),
        refused("http://alice:%zz@proxy:1"), refused("http://%g0:x@proxy:1"),
        refused("http://alice:a%00b@proxy:1"), refused("http://alice:%FF%FE@proxy:1"),
        refused("http://alice:%C3@proxy:1"), refused("http://alice:%ED%A0%80@proxy:1"),
        refused("socks5://proxy:1080"), refused("https://proxy:443"),
        refused("http://proxy:3128/path"), refused("http://:3128"), refused("http://alice:pw@"),
        refused("http://proxy:0"), refused("http://proxy:65536"), refused("http://proxy:31x"),
        refused("http://[2001:db8::1"), refused("http://a:b:3128"), refused("http://pro xy:3128")));

TEST(ParseProxyUrlTest, ErrorsNeverQuoteThePassword) {
  for (const char* text : {"http://alice:hunter%2@proxy:1", "http://alice:hunter2@proxy:0",
                           "http://alice:hunter2@proxy:1/x", "socks5://alice:hunter2@proxy"}) {
    Result<platform::ProxyServer> got = parseProxyUrl(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message().find("hunter"), std::string::npos) << got.error().message();
  }
}

TEST(ProxyServerTest, HostPortNamesNoCredentials) {
  Result<platform::ProxyServer> v4 = parseProxyUrl("http://alice:s3cret@Proxy.Corp:3128");
  Result<platform::ProxyServer> v6 = parseProxyUrl("http://alice:s3cret@[::1]:3128");
  ASSERT_TRUE(v4 && v6);
  EXPECT_EQ(v4->hostPort(), "proxy.corp:3128");
  EXPECT_EQ(v6->hostPort(), "[::1]:3128");
}

struct RedactCase {
  const char* in;
  const char* out;
};

void PrintTo(const RedactCase& c, std::ostream* os) { *os << c.in; }

class RedactProxyUrlTest : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactProxyUrlTest, HidesThePassword) {
  EXPECT_EQ(redactProxyUrl(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactProxyUrlTest,
    ::testing::Values(
        RedactCase{"http://proxy:3128", "http://proxy:3128"},
        RedactCase{"http://alice:s3cret@proxy:3128", "http://alice:xxxxx@proxy:3128"},
        RedactCase{"alice:s3cret@proxy:3128", "alice:xxxxx@proxy:3128"},
        RedactCase{"http://token@proxy:3128", "http://xxxxx@proxy:3128"},
        RedactCase{"http://alice:p@ss/w?rd#@proxy:3128/", "http://alice:xxxxx@proxy:3128/"},
        RedactCase{"http://alice:s3c://ret@proxy:1", "http://alice:xxxxx@proxy:1"},
        RedactCase{"http://@proxy:1", "http://@proxy:1"},
        RedactCase{" \talice:s3cret@proxy:1 ", "alice:xxxxx@proxy:1"},
        // Refused settings: nothing before the last "@" is shown, wherever the
        // scheme or a "://" stands.
        RedactCase{"alice:s3cret@http://127.0.0.1:8001", "xxxxx@http://127.0.0.1:8001"},
        RedactCase{"alice:s3c://ret@127.0.0.1:8001", "xxxxx@127.0.0.1:8001"},
        RedactCase{"http://alice:%zz@proxy", "xxxxx@proxy"},
        RedactCase{"socks5://alice:s3cret@proxy:1080", "xxxxx@proxy:1080"},
        RedactCase{"http://alice:s3cret@proxy:0", "xxxxx@proxy:0"},
        RedactCase{"http://proxy:0", "http://proxy:0"}));

}  // namespace
}  // namespace qm::net
