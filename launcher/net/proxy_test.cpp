// Tests of proxy settings as read: the variables' names, proxy URLs, and how a refused one is
// named.
#include "launcher/net/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace qm::net {
namespace {

TEST(ProxyVariablesTest, UpperCaseNamesComeFirstAndEachProxyIsParsed) {
  std::map<std::string, std::string, std::less<>> env = {{"HTTP_PROXY", "upper:1"},
                                                         {"http_proxy", "lower:1"},
                                                         {"HTTPS_PROXY", ""},
                                                         {"https_proxy", "lower:2"},
                                                         {"no_proxy", "example.test"}};
  ProxyVariables v =
      proxyVariablesFrom([&env](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      });
  ASSERT_TRUE(v.http.proxy && v.https.proxy);
  EXPECT_EQ(v.http.proxy->hostPort(), "upper:1");
  EXPECT_EQ(v.https.proxy->hostPort(), "lower:2");
  EXPECT_EQ(v.noProxy, "example.test");
}

TEST(ProxyVariablesTest, AVariableThatIsNotAProxyKeepsItsError) {
  ProxyVariables v = proxyVariablesFrom([](std::string_view name) -> std::optional<std::string> {
    if (name == "HTTPS_PROXY") return "alice:s3cret";
    return std::nullopt;
  });
  EXPECT_FALSE(v.http.set());
  EXPECT_TRUE(v.https.set());
  EXPECT_FALSE(v.https.proxy);
  EXPECT_EQ(v.https.invalid.message(),
            "the proxy \"http://alice\" from the environment is not valid: its port is not a "
            "number from 1 to 65535");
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
  Result<platform::ProxyServer> got = parseProxyUrl(c.text, platform::ProxySource::kVariable);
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
    Result<platform::ProxyServer> got = parseProxyUrl(text, platform::ProxySource::kVariable);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message().find("hunter"), std::string::npos) << got.error().message();
  }
}

TEST(ProxyServerTest, HostPortNamesNoCredentials) {
  Result<platform::ProxyServer> v4 =
      parseProxyUrl("http://alice:s3cret@Proxy.Corp:3128", platform::ProxySource::kVariable);
  Result<platform::ProxyServer> v6 =
      parseProxyUrl("http://alice:s3cret@[::1]:3128", platform::ProxySource::kVariable);
  ASSERT_TRUE(v4 && v6);
  EXPECT_EQ(v4->hostPort(), "proxy.corp:3128");
  EXPECT_EQ(v6->hostPort(), "[::1]:3128");
}

struct NameCase {
  const char* setting;
  // Nothing: no host can be read from it.
  std::optional<std::string> name;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.setting; }

class RefusedProxyNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(RefusedProxyNameTest, IsTheSchemeAndHostAlone) {
  EXPECT_EQ(refusedProxyName(GetParam().setting), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedProxyNameTest,
    ::testing::Values(
        // The password where a port would be, or before a "#" typed for "@".
        NameCase{"http://alice:s3cret", "http://alice"}, NameCase{"alice:s3cret", "alice"},
        NameCase{"http://alice:s3cret#127.0.0.1:8001", "http://alice"},
        NameCase{"http://127.0.0.1:8001/?token=t0ken", "http://127.0.0.1"},
        NameCase{" \tHTTP://Proxy.Corp:0 ", "http://proxy.corp"},
        NameCase{"http://alice:s3cret@proxy:0", "http://proxy"},
        NameCase{"http://alice:%zz@proxy", "http://proxy"},
        NameCase{"socks5://alice:s3cret@proxy:1080", "socks5://proxy"},
        NameCase{"http://alice:s3cret@[::1]:0", "http://[::1]"},
        // Whatever stands before the last "@" may hold the credentials, "://" or not.
        NameCase{"alice:s3cret@http://127.0.0.1:8001", "http://127.0.0.1"},
        NameCase{"alice:s3c://ret@127.0.0.1:8001", "127.0.0.1"},
        NameCase{"http://alice:s3@cret@proxy:0", "http://proxy"},
        NameCase{"alice@corp:s3@cret@127.0.0.1:8001", "127.0.0.1"},
        NameCase{"s3cret://proxy:1", "proxy"}, NameCase{"http://:8080", std::nullopt},
        NameCase{"http://alice:pw@", std::nullopt}, NameCase{"http://[2001:db8::1", std::nullopt},
        NameCase{"http://[::1]s3cret", std::nullopt}, NameCase{"http://a:b:3128", std::nullopt},
        NameCase{"http://pro xy:3128", std::nullopt}));

// The whole message, for the settings seen to show a secret when quoted whole.
TEST(InvalidProxySettingTest, ShowsNoSecretOfTheSetting) {
  const struct {
    const char* setting;
    const char* message;
  } cases[] = {
      {"http://alice:s3cret",
       "the proxy \"http://alice\" from the environment is not valid: its port is not a number "
       "from 1 to 65535"},
      {"alice:s3cret",
       "the proxy \"alice\" from the environment is not valid: its port is not a number from 1 "
       "to 65535"},
      {"http://alice:s3cret#127.0.0.1:8001",
       "the proxy \"http://alice\" from the environment is not valid: a proxy URL holds only the "
       "proxy's host and port"},
      {"http://127.0.0.1:8001/?token=s3cret",
       "the proxy \"http://127.0.0.1\" from the environment is not valid: a proxy URL holds only "
       "the proxy's host and port"},
      {"http://alice:s3cret@:8001",
       "the proxy from the environment is not valid: it names no host"},
      {"http://alice:s3cret@s3cret@proxy:0",
       "the proxy \"http://proxy\" from the environment is not valid: its port is not a number "
       "from 1 to 65535"},
  };
  for (const auto& c : cases) {
    Result<platform::ProxyServer> parsed =
        parseProxyUrl(c.setting, platform::ProxySource::kVariable);
    ASSERT_FALSE(parsed) << c.setting;
    Error e = invalidProxySetting(c.setting, " from the environment", parsed.error());
    EXPECT_EQ(e.message(), c.message) << c.setting;
    EXPECT_EQ(e.message().find("s3cret"), std::string::npos) << e.message();
    // The reason stays the cause, as it was given.
    ASSERT_NE(e.cause(), nullptr) << c.setting;
    EXPECT_EQ(e.cause()->message(), parsed.error().message()) << c.setting;
  }
}

}  // namespace
}  // namespace qm::net
