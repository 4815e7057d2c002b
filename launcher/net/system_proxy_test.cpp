// Tests of the system's proxy settings: the proxy lists, the exceptions list, the order in
// which the settings apply and the time they may take, with the system stood in.
#include "launcher/net/system_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace qm::net {
namespace {

using namespace std::chrono_literals;
using platform::SystemProxySettings;

Url urlOf(const std::string& text) {
  std::optional<Url> url = parseUrl(text);
  EXPECT_TRUE(url) << text;
  return url.value_or(Url{});
}

// A route's proxies as "host:port" or "DIRECT", joined by " ".
std::string shown(const std::vector<ProxyChoice>& proxies) {
  std::string out;
  for (const ProxyChoice& p : proxies) {
    if (!out.empty()) out += " ";
    out += p ? p->hostPort() : "DIRECT";
  }
  return out;
}

struct ListCase {
  const char* list;
  const char* scheme;
  // The proxies, or the start of the error.
  const char* want;
};

TEST(ParseProxyListTest, ReadsTheFixedSettingAndScriptAnswers) {
  const ListCase cases[] = {
      {"proxy.corp.example:8080", "http", "proxy.corp.example:8080"},
      {"proxy.corp.example:8080", "https", "proxy.corp.example:8080"},
      {"Proxy.Corp.Example", "http", "proxy.corp.example:80"},
      {"http://proxy.corp.example:3128", "https", "proxy.corp.example:3128"},
      {"http=h1:81;https=h2:82", "http", "h1:81"},
      {"http=h1:81;https=h2:82", "https", "h2:82"},
      {"HTTPS = h2:82 ; ftp=h3:83", "https", "h2:82"},
      // A scheme the setting does not name goes direct.
      {"http=h1:81", "https", ""},
      {"socks=s:1080", "http", ""},
      {"", "http", ""},
      {"DIRECT", "http", "DIRECT"},
      {"PROXY a.example:3128; PROXY b.example:3129", "http", "a.example:3128 b.example:3129"},
      {"PROXY a.example:3128; DIRECT", "https", "a.example:3128 DIRECT"},
      {"SOCKS s.example:1080; PROXY a.example:1", "http", "a.example:1"},
      {"a.example:1;b.example:2", "http", "a.example:1 b.example:2"},
      {"[::1]:8080", "http", "[::1]:8080"},
      {"a.example:99999", "http", "the proxy \"a.example\" is not valid: its port"},
      {"http=:8080", "http", "the proxy is not valid: it names no host"},
      {"https=user:pw@h:1/x", "https", "the proxy \"h\" is not valid"},
  };
  for (const ListCase& c : cases) {
    Result<std::vector<ProxyChoice>> got =
        parseProxyList(c.list, c.scheme, ProxySource::kFixedSetting);
    const std::string text = got ? shown(*got) : got.error().message();
    if (got) {
      EXPECT_EQ(text, c.want) << c.list << " for " << c.scheme;
    } else {
      EXPECT_TRUE(text.starts_with(c.want)) << c.list << " for " << c.scheme << ": " << text;
    }
  }
}

struct BypassCase {
  const char* url;
  const char* bypass;
  bool direct;
};

TEST(BypassListTest, SendsMatchingHostsDirect) {
  const BypassCase cases[] = {
      {"http://intranet/a", "<local>", true},
      {"http://intranet.corp.example/a", "<local>", false},
      {"http://10.1.2.3/a", "<local>", false},
      {"http://[fe80::1]/a", "<local>", false},
      {"http://build.corp.example/a", "*.corp.example", true},
      {"http://corp.example/a", "*.corp.example", false},
      {"http://build.corp.example.evil.test/a", "*.corp.example", false},
      {"http://BUILD.corp.example/a", "*.CORP.example", true},
      {"http://10.1.2.3/a", "10.*", true},
      {"http://110.1.2.3/a", "10.*", false},
      {"http://files.example/a", "other.example;files.example", true},
      {"http://files.example/a", "other.example, files.example", true},
      {"http://files.example/a", "other.example files.example", true},
      {"http://files.example/a", "files.example.com", false},
      {"http://files.example/a", "files", false},
      {"https://files.example/a", "https://files.example", true},
      {"http://files.example/a", "https://files.example", false},
      {"http://files.example/a", "*", true},
      {"http://files.example/a", "", false},
      {"http://files.example/a", ";;", false},
  };
  for (const BypassCase& c : cases) {
    EXPECT_EQ(bypassListMatches(urlOf(c.url), c.bypass), c.direct) << c.url << " / " << c.bypass;
  }
}

TEST(UrlForScriptTest, LeavesOutWhatTheProxyWouldNotSee) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://files.example/a/b.zip?token=1", "http://files.example/a/b.zip?token=1"},
      {"http://alice:s3cret@files.example:8080/a", "http://files.example:8080/a"},
      {"https://files.example/a/b.zip?token=1", "https://files.example/"},
      {"https://[2001:db8::1]:8443/a", "https://[2001:db8::1]:8443/"},
  };
  for (const auto& [url, asked] : cases) EXPECT_EQ(urlForScript(urlOf(url)), asked) << url;
}

// The system stood in: settings to read and a script's answers, with the calls counted. The
// counts are shared, since an ask may outlive the test on its own thread.
struct FakeSystem {
  std::optional<SystemProxySettings> settings{};
  // For automatic detection (the empty script URL) and for the script: an answer or an error.
  std::optional<Result<std::string>> detected{};
  std::optional<Result<std::string>> script{};
  std::chrono::milliseconds scriptDelay{0};
  // How long each ask after the first takes, where that differs.
  std::optional<std::chrono::milliseconds> laterScriptDelay{};
  std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> detections = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> scriptAsks = std::make_shared<std::atomic<int>>(0);
  // The URLs the script was asked about.
  struct Asked {
    std::mutex mutex;
    std::vector<std::string> urls;
    // What was left of the budget at each ask.
    std::vector<std::chrono::milliseconds> within;
  };
  std::shared_ptr<Asked> asked = std::make_shared<Asked>();

  SystemProxyServices services(std::chrono::milliseconds budget = 5s) const {
    auto noAnswer = fail(Error::make("no answer"));
    Result<std::string> detectedAnswer = detected.value_or(noAnswer);
    Result<std::string> scriptAnswer = script.value_or(noAnswer);
    return SystemProxyServices{
        .readSettings =
            [reads = reads, settings = settings] {
              ++*reads;
              return settings;
            },
        .askScript = [=, detections = detections, scriptAsks = scriptAsks, asked = asked,
                      delay = scriptDelay, later = laterScriptDelay.value_or(scriptDelay)](
                         const std::string& url, const std::string& scriptUrl,
                         std::chrono::milliseconds within) -> Result<std::string> {
          if (scriptUrl.empty()) {
            ++*detections;
            return detectedAnswer;
          }
          const bool first = ++*scriptAsks == 1;
          {
            std::lock_guard lock(asked->mutex);
            asked->urls.push_back(url);
            asked->within.push_back(within);
          }
          std::this_thread::sleep_for(first ? delay : later);
          return scriptAnswer;
        },
        .budget = budget};
  }
};

// The finder's route for `url`, which the test expects to be no error.
Route routeOf(SystemProxyFinder& finder, const std::string& url) {
  Result<Route> route = finder.routeFor(urlOf(url));
  EXPECT_TRUE(route) << url << ": " << route.error().message();
  return route.value_or(Route{});
}

struct OrderCase {
  const char* what;
  SystemProxySettings settings;
  std::optional<Result<std::string>> detected{};
  std::optional<Result<std::string>> script{};
  const char* url;
  // The route: its ways and source.
  const char* proxies;
  ProxySource source;
};

TEST(SystemProxyFinderTest, AppliesTheSettingsInTheSystemsOrder) {
  const ProxySource fixedSource = ProxySource::kFixedSetting;
  const ProxySource scriptSource = ProxySource::kNamedScript;
  const ProxySource none = ProxySource::kVariable;
  const SystemProxySettings all{true, "http://wpad.corp.example/wpad.dat", "fixed.example:80",
                                "<local>"};
  const OrderCase cases[] = {
      {"detection first", all, "PROXY found.example:1", "PROXY script.example:2",
       "http://files.example/a", "found.example:1", ProxySource::kDetectedScript},
      {"the script after a failed detection", all, fail(Error::make("none")),
       "PROXY script.example:2", "http://files.example/a", "script.example:2", scriptSource},
      {"a script's DIRECT", all, fail(Error::make("none")), "DIRECT", "http://files.example/a",
       "DIRECT", scriptSource},
      {"the fixed proxy when no script answers", all, fail(Error::make("none")),
       fail(Error::make("not found")), "http://files.example/a", "fixed.example:80", fixedSource},
      {"the fixed proxy when the script's answer is not a proxy", all, fail(Error::make("none")),
       "PROXY script.example:99999", "http://files.example/a", "fixed.example:80", fixedSource},
      {"the fixed proxy's exceptions", all, fail(Error::make("none")),
       fail(Error::make("not found")), "http://intranet/a", "DIRECT", none},
      {"a script's answer is not held to the exceptions", all, fail(Error::make("none")),
       "PROXY script.example:2", "http://intranet/a", "script.example:2", scriptSource},
      {"the fixed proxy alone",
       {false, "", "fixed.example:80", ""},
       std::nullopt,
       std::nullopt,
       "https://files.example/a",
       "fixed.example:80",
       fixedSource},
      {"per scheme",
       {false, "", "http=h:1", ""},
       std::nullopt,
       std::nullopt,
       "https://files.example/a",
       "DIRECT",
       none},
      {"a script's answer that names no http proxy",
       {false, "http://wpad.corp.example/wpad.dat", "", ""},
       std::nullopt,
       "SOCKS s.example:1080",
       "http://files.example/a",
       "DIRECT",
       scriptSource},
      {"nothing set", {}, std::nullopt, std::nullopt, "http://files.example/a", "DIRECT", none},
  };
  for (const OrderCase& c : cases) {
    FakeSystem system{.settings = c.settings, .detected = c.detected, .script = c.script};
    SystemProxyFinder finder(system.services());
    Route route = routeOf(finder, c.url);
    EXPECT_EQ(shown(route.ways), c.proxies) << c.what;
    EXPECT_EQ(route.source, c.source) << c.what;
    EXPECT_EQ(*system.detections, c.settings.autoDetect ? 1 : 0) << c.what;
  }
}

// The round trip gives the user's own sign-in by where a proxy was named.
TEST(SystemProxyFinderTest, TellsEachProxyWhereItWasNamed) {
  using platform::ProxySource;
  const SystemProxySettings all{true, "http://wpad.corp.example/wpad.dat", "fixed.example:80", ""};
  const struct {
    const char* what;
    std::optional<Result<std::string>> detected;
    std::optional<Result<std::string>> script;
    ProxySource source;
  } cases[] = {
      {"detection", "PROXY found.example:1; DIRECT; PROXY found.example:2", std::nullopt,
       ProxySource::kDetectedScript},
      {"the settings' script", fail(Error::make("none")),
       "PROXY script.example:2; DIRECT; PROXY script.example:3", ProxySource::kNamedScript},
      {"the fixed proxy", fail(Error::make("none")), fail(Error::make("not found")),
       ProxySource::kFixedSetting},
  };
  for (const auto& c : cases) {
    FakeSystem system{.settings = all, .detected = c.detected, .script = c.script};
    SystemProxyFinder finder(system.services());
    Route route = routeOf(finder, "http://files.example/a");
    ASSERT_NE(shown(route.ways), "DIRECT") << c.what;
    EXPECT_EQ(route.source, c.source) << c.what;
    // Each proxy carries its source from the parse, for the round trip to read.
    for (const ProxyChoice& way : route.ways) {
      if (way) {
        EXPECT_EQ(way->source, c.source) << c.what << ": " << way->hostPort();
      }
    }
  }
}

TEST(SystemProxyFinderTest, NoSettingsMeansDirect) {
  FakeSystem system;
  SystemProxyFinder finder(system.services());
  Route route = routeOf(finder, "http://files.example/a");
  EXPECT_EQ(shown(route.ways), "DIRECT");
  EXPECT_EQ(*system.reads, 1);
}

TEST(SystemProxyFinderTest, ReadsOnceAndDetectsOnceButAsksTheScriptForEachUrl) {
  FakeSystem system{.settings = SystemProxySettings{true, "http://wpad/wpad.dat", "", ""},
                    .detected = fail(Error::make("no WPAD")),
                    .script = "PROXY script.example:2"};
  SystemProxyFinder finder(system.services());
  EXPECT_EQ(*system.reads, 0);
  for (const char* url :
       {"http://a.example/1", "http://b.example/2", "https://me:pw@c.example/3?token=x"}) {
    EXPECT_EQ(shown(routeOf(finder, url).ways), "script.example:2") << url;
  }
  EXPECT_EQ(*system.reads, 1);
  EXPECT_EQ(*system.detections, 1);
  EXPECT_EQ(*system.scriptAsks, 3);
  const std::vector<std::string> want = {"http://a.example/1", "http://b.example/2",
                                         "https://c.example/"};
  EXPECT_EQ(system.asked->urls, want);
}

TEST(SystemProxyFinderTest, AScriptThatFailsIsNotAskedAgainAndIsTold) {
  FakeSystem system{
      .settings = SystemProxySettings{false, "http://wpad:8/wpad.dat", "fixed.example:80", ""},
      .script = fail(Error::make("the proxy script could not be downloaded"))};
  SystemProxyFinder finder(system.services());
  for (int i = 0; i < 2; ++i) {
    Route route = routeOf(finder, "http://files.example/a");
    EXPECT_EQ(shown(route.ways), "fixed.example:80");
    EXPECT_EQ(route.unusedScript.message(),
              "the proxy script http://wpad:8/wpad.dat could not be used: the proxy script could "
              "not be downloaded");
    ASSERT_NE(route.unusedScript.cause(), nullptr);
    EXPECT_EQ(route.unusedScript.cause()->message(), "the proxy script could not be downloaded");
  }
  EXPECT_EQ(*system.scriptAsks, 1);
}

TEST(SystemProxyFinderTest, AScriptThatNeverAnswersIsLeftWithinTheBudget) {
  FakeSystem system{.settings = SystemProxySettings{false, "http://hang/wpad.dat", "", ""},
                    .script = "PROXY late.example:1",
                    .scriptDelay = 3s};
  SystemProxyFinder finder(system.services(1s));
  const auto start = std::chrono::steady_clock::now();
  Route first = routeOf(finder, "http://files.example/a");
  Route second = routeOf(finder, "http://files.example/b");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 2500ms);
  EXPECT_GE(took, 1s);
  EXPECT_EQ(shown(first.ways), "DIRECT");
  EXPECT_EQ(first.unusedScript.message(),
            "the proxy script http://hang/wpad.dat could not be used: no answer within 1 seconds");
  EXPECT_EQ(shown(second.ways), "DIRECT");
  EXPECT_EQ(*system.scriptAsks, 1);
}

// The system's lookup ends its own wait where the start's budget ends, not a budget later.
TEST(SystemProxyFinderTest, EachAskIsToldWhatIsLeftOfTheBudget) {
  FakeSystem system{.settings = SystemProxySettings{false, "http://wpad/wpad.dat", "", ""},
                    .script = "PROXY script.example:2",
                    .scriptDelay = 300ms};
  SystemProxyFinder finder(system.services(1s));
  routeOf(finder, "http://files.example/a");
  routeOf(finder, "http://files.example/b");
  std::lock_guard lock(system.asked->mutex);
  ASSERT_EQ(system.asked->within.size(), 2u);
  EXPECT_EQ(system.asked->within[0], 1s);
  EXPECT_LE(system.asked->within[1], 700ms);
  EXPECT_GT(system.asked->within[1], 0ms);
}

// The budget is the start's, not each ask's: a script that takes half of it for one URL leaves
// too little for a next one that would fit in a whole budget. The first ask has half the budget
// to spare, so a busy machine's late threads do not make it miss.
TEST(SystemProxyFinderTest, TheBudgetIsSharedByEveryAskOfTheStart) {
  FakeSystem system{.settings = SystemProxySettings{false, "http://slow/wpad.dat", "", ""},
                    .script = "PROXY script.example:2",
                    .scriptDelay = 1500ms,
                    .laterScriptDelay = 2s};
  SystemProxyFinder finder(system.services(3s));
  Route first = routeOf(finder, "http://files.example/a");
  Route second = routeOf(finder, "http://files.example/b");
  EXPECT_EQ(shown(first.ways), "script.example:2");
  EXPECT_FALSE(first.unusedScript) << first.unusedScript.message();
  EXPECT_EQ(shown(second.ways), "DIRECT");
  EXPECT_EQ(second.unusedScript.message(),
            "the proxy script http://slow/wpad.dat could not be used: no answer within 3 seconds");
  EXPECT_EQ(*system.scriptAsks, 2);
}

// The script's URL is a setting like any other: its credentials and query values never show.
TEST(SystemProxyFinderTest, TheScriptsUrlIsShownRedacted) {
  const std::string url = "http://alice:s3cret@wpad.corp.example/wpad.dat?token=t0ken";
  const std::string redacted = "http://alice:xxxxx@wpad.corp.example/wpad.dat?token=xxxxx";
  FakeSystem answering{.settings = SystemProxySettings{false, url, "", ""},
                       .script = "PROXY script.example:2"};
  SystemProxyFinder named(answering.services());
  Route route = routeOf(named, "http://files.example/a");
  ASSERT_EQ(shown(route.ways), "script.example:2");
  EXPECT_EQ(route.named(*route.ways.front()),
            "script.example:2 (from the proxy script " + redacted + ")");
  FakeSystem failing{.settings = SystemProxySettings{false, url, "fixed.example:80", ""},
                     .script = fail(Error::make("the proxy script could not be downloaded"))};
  SystemProxyFinder unused(failing.services());
  route = routeOf(unused, "http://files.example/a");
  EXPECT_EQ(route.unusedScript.message(),
            "the proxy script " + redacted +
                " could not be used: the proxy script could not be downloaded");
  EXPECT_EQ(route.named(*route.ways.front()), "fixed.example:80 (from the Windows proxy settings)");
}

TEST(SystemProxyFinderTest, AFixedProxyThatIsNotValidFailsTheRequest) {
  FakeSystem system{.settings = SystemProxySettings{false, "", "proxy.example:http", ""}};
  SystemProxyFinder finder(system.services());
  Result<Route> route = finder.routeFor(urlOf("http://files.example/a"));
  ASSERT_FALSE(route);
  EXPECT_EQ(route.error().message(),
            "the Windows proxy settings name a proxy that cannot be used: the proxy "
            "\"proxy.example\" is not valid: its port is not a number from 1 to 65535");
  // The refusal stays the cause, down to parseProxyUrl's reason.
  const Error* cause = route.error().cause();
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->message(),
            "the proxy \"proxy.example\" is not valid: its port is not a number from 1 to 65535");
  ASSERT_NE(cause->cause(), nullptr);
  EXPECT_EQ(cause->cause()->message(), "its port is not a number from 1 to 65535");
}

}  // namespace
}  // namespace qm::net
