// Tests of the decision of a request's route: the variables, the system's settings, and NO_PROXY
// and loopback over both.
#include "launcher/net/routing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "launcher/net/system_proxy.h"

namespace qm::net {
namespace {

Url urlOf(const std::string& text) {
  std::optional<Url> url = parseUrl(text);
  EXPECT_TRUE(url) << text;
  return url.value_or(Url{});
}

// The first way of a route as "host:port" or "DIRECT", or the route's error.
std::string firstWay(const Result<Route>& route) {
  if (!route) return route.error().message();
  if (route->ways.empty()) return "";
  return route->ways.front() ? route->ways.front()->hostPort() : "DIRECT";
}

ProxyVariables variablesOf(const std::string& http, const std::string& https,
                           const std::string& noProxy) {
  return proxyVariablesFrom([&](std::string_view name) -> std::optional<std::string> {
    if (name == "HTTP_PROXY") return http;
    if (name == "HTTPS_PROXY") return https;
    if (name == "NO_PROXY") return noProxy;
    return std::nullopt;
  });
}

struct NoProxyCase {
  const char* url;
  const char* noProxy;
  // "host:port" of the proxy, or "DIRECT".
  const char* way;
};

void PrintTo(const NoProxyCase& c, std::ostream* os) { *os << c.url << " / " << c.noProxy; }

class RouteNoProxyTest : public ::testing::TestWithParam<NoProxyCase> {};

TEST_P(RouteNoProxyTest, ChoosesTheVariablesProxyOrDirect) {
  const NoProxyCase& c = GetParam();
  EXPECT_EQ(firstWay(routeFor(urlOf(c.url), variablesOf("http://hp:3128", "hsp:8080", c.noProxy),
                              nullptr)),
            c.way);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RouteNoProxyTest,
    ::testing::Values(NoProxyCase{"http://example.test/x", "", "hp:3128"},
                      NoProxyCase{"https://example.test/x", "", "hsp:8080"},
                      NoProxyCase{"http://localhost:3000", "", "DIRECT"},
                      NoProxyCase{"http://LOCALHOST:3000", "", "DIRECT"},
                      NoProxyCase{"http://127.0.0.1:3000", "", "DIRECT"},
                      NoProxyCase{"http://127.8.9.10/", "", "DIRECT"},
                      NoProxyCase{"http://[::1]:3000/", "", "DIRECT"},
                      NoProxyCase{"http://a.example.test/", "*", "DIRECT"},
                      NoProxyCase{"http://example.test/", "other.test, example.test", "DIRECT"},
                      NoProxyCase{"http://sub.example.test/", "example.test", "DIRECT"},
                      NoProxyCase{"http://badexample.test/", "example.test", "hp:3128"},
                      NoProxyCase{"http://example.test/", ".example.test", "hp:3128"},
                      NoProxyCase{"http://a.example.test/", "*.example.test", "DIRECT"},
                      NoProxyCase{"http://example.test:8080/", "example.test:8080", "DIRECT"},
                      NoProxyCase{"http://example.test/", "example.test:8080", "hp:3128"},
                      NoProxyCase{"https://example.test/", "example.test:443", "DIRECT"},
                      NoProxyCase{"http://10.1.2.3/", "10.0.0.0/8", "DIRECT"},
                      NoProxyCase{"http://11.1.2.3/", "10.0.0.0/8", "hp:3128"},
                      NoProxyCase{"http://192.168.1.7/", "192.168.1.7", "DIRECT"},
                      NoProxyCase{"http://[2001:db8::5]/", "2001:db8::/32", "DIRECT"},
                      NoProxyCase{"http://[2001:db9::5]/", "2001:db8::/32", "hp:3128"},
                      NoProxyCase{"http://[2001:db8::5]:81/", "[2001:db8::5]:81", "DIRECT"},
                      NoProxyCase{"http://Example.Test/", " EXAMPLE.test ", "DIRECT"}));

TEST(RouteTest, NothingSetMeansDirect) {
  EXPECT_EQ(firstWay(routeFor(urlOf("https://example.test/"), ProxyVariables{}, nullptr)),
            "DIRECT");
}

// The system's settings stood in, their reads counted: a fixed proxy, or a script that
// answers with one.
struct StoodInSystem {
  explicit StoodInSystem(platform::SystemProxySettings settings)
      : finder({.readSettings =
                    [reads = reads, settings] {
                      ++*reads;
                      return std::optional(settings);
                    },
                .askScript = [](const std::string&, const std::string&, std::chrono::milliseconds)
                    -> Result<std::string> { return "PROXY script.example:2"; }}) {}

  std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
  SystemProxyFinder finder;
};

TEST(RouteTest, NoProxyAndLoopbackGoDirectWhateverTheSystemsSettingsSay) {
  for (const platform::SystemProxySettings& settings :
       {platform::SystemProxySettings{.proxy = "fixed.example:80"},
        platform::SystemProxySettings{.scriptUrl = "http://wpad.corp.example/wpad.dat"},
        platform::SystemProxySettings{.autoDetect = true}}) {
    StoodInSystem system(settings);
    const ProxyVariables variables = variablesOf("", "", "files.example,10.0.0.0/8");
    for (const char* url :
         {"http://files.example/a", "https://mirror.files.example/a", "http://10.1.2.3/a",
          "http://127.0.0.1:3000/", "http://[::1]/", "http://localhost/"}) {
      EXPECT_EQ(firstWay(routeFor(urlOf(url), variables, &system.finder)), "DIRECT")
          << url << " with " << settings.proxy << settings.scriptUrl;
    }
    EXPECT_EQ(*system.reads, 0) << settings.proxy << settings.scriptUrl;
    // What NO_PROXY does not list goes where the settings say.
    Result<Route> route = routeFor(urlOf("http://other.example/a"), variables, &system.finder);
    EXPECT_NE(firstWay(route), "DIRECT") << settings.proxy << settings.scriptUrl;
    EXPECT_NE(route->source, ProxySource::kVariable);
    EXPECT_EQ(*system.reads, 1);
  }
}

TEST(RouteTest, TheVariableForTheSchemeComesBeforeTheSystemsSettings) {
  StoodInSystem system({.proxy = "fixed.example:80"});
  const ProxyVariables variables = variablesOf("alice:s3cret@var.example:3128", "", "");
  Result<Route> byVariable = routeFor(urlOf("http://files.example/a"), variables, &system.finder);
  ASSERT_EQ(firstWay(byVariable), "var.example:3128");
  EXPECT_EQ(byVariable->source, ProxySource::kVariable);
  EXPECT_EQ(byVariable->ways.front()->source, ProxySource::kVariable);
  EXPECT_EQ(byVariable->named(*byVariable->ways.front()), "var.example:3128");
  EXPECT_EQ(*system.reads, 0);
  Result<Route> bySettings = routeFor(urlOf("https://files.example/a"), variables, &system.finder);
  ASSERT_EQ(firstWay(bySettings), "fixed.example:80");
  EXPECT_EQ(bySettings->source, ProxySource::kFixedSetting);
  EXPECT_EQ(bySettings->ways.front()->source, ProxySource::kFixedSetting);
  EXPECT_EQ(bySettings->named(*bySettings->ways.front()),
            "fixed.example:80 (from the Windows proxy settings)");
  EXPECT_EQ(*system.reads, 1);
}

TEST(RouteTest, AVariableThatIsNotAProxyFailsOnlyTheRequestsItWouldCarry) {
  const ProxyVariables variables = variablesOf("http://alice:s3cret", "", "files.example");
  EXPECT_EQ(firstWay(routeFor(urlOf("http://other.example/a"), variables, nullptr)),
            "the proxy \"http://alice\" from the environment is not valid: its port is not a "
            "number from 1 to 65535");
  EXPECT_EQ(firstWay(routeFor(urlOf("http://files.example/a"), variables, nullptr)), "DIRECT");
  EXPECT_EQ(firstWay(routeFor(urlOf("https://other.example/a"), variables, nullptr)), "DIRECT");
}

}  // namespace
}  // namespace qm::net
