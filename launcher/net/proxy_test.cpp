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

}  // namespace
}  // namespace qm::net
