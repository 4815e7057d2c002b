// Tests of the HTTP client against a loopback server: redirects, schemes, time bounds and whose
// error a failure is.
#include "launcher/net/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "launcher/net/system_proxy.h"
#include "launcher/platform/network.h"
#include "launcher/platform/process.h"
#include "launcher/testing/gzip.h"
#include "launcher/testing/http_server.h"
#include "launcher/testing/saved_variable.h"

namespace qm::net {
namespace {

using namespace std::chrono_literals;
using qm::testing::gzipOf;
using qm::testing::httpAnswer;
using qm::testing::LoopbackHttpServer;
using qm::testing::Reply;
using qm::testing::SavedVariable;

// How a GET that wanted only the head ended.
struct HeadOnly {
  Error error;
  std::optional<int> status;
};

// A GET as the readiness probe sends it: direct, plain HTTP/1.1, only the head wanted.
HeadOnly getHead(const std::string& url, std::chrono::milliseconds timeout = 5s) {
  Request request;
  request.url = url;
  request.useProxy = false;
  request.offerHttp2 = false;
  request.gzip = false;
  request.stallTimeout = 0ms;
  request.timeout = timeout;
  HeadOnly got;
  got.error = get(request, {.onHead = [&got](const Response& response) -> Result<bool> {
                    got.status = response.status;
                    return false;
                  }});
  return got;
}

std::string closedPortUrl(const std::string& path = "/") {
  Result<platform::TcpListener> l = platform::TcpListener::listenLoopback(0);
  EXPECT_TRUE(l);
  return "http://127.0.0.1:" + std::to_string(l ? l->port() : 1) + path;
}

class HttpStatusTest : public ::testing::TestWithParam<int> {};

TEST_P(HttpStatusTest, ReportsTheStatus) {
  LoopbackHttpServer server([](const std::string&) { return httpAnswer(GetParam(), "X", "body"); });
  HeadOnly r = getHead(server.url());
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.status, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Codes, HttpStatusTest, ::testing::Values(200, 204, 404, 500, 503));

TEST(GetTest, SendsAPlainGetOfTheRoot) {
  LoopbackHttpServer server([](const std::string&) { return httpAnswer(200, "OK"); });
  HeadOnly r = getHead(server.url());
  ASSERT_FALSE(r.error) << r.error.message();
  ASSERT_EQ(server.heads().size(), 1u);
  EXPECT_TRUE(server.heads()[0].starts_with("GET / HTTP/1.1\r\n")) << server.heads()[0];
}

TEST(GetTest, FollowsRedirects) {
  LoopbackHttpServer server([](const std::string& head) {
    if (head.starts_with("GET /final ")) return httpAnswer(404, "Not Found");
    return httpAnswer(302, "Found", "", "Location: /final\r\n");
  });
  HeadOnly r = getHead(server.url("/start"));
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(server.requests(), 2);
}

TEST(GetTest, StopsAfterTenRequestsInARow) {
  LoopbackHttpServer server(
      [](const std::string&) { return httpAnswer(302, "Found", "", "Location: /again\r\n"); });
  HeadOnly r = getHead(server.url("/again"));
  EXPECT_EQ(r.error.message(), "GET " + server.url("/again") + ": stopped after 10 redirects");
  EXPECT_EQ(r.status, std::nullopt);
  EXPECT_EQ(server.requests(), 10);
}

TEST(GetTest, DoesNotWaitForABodyItDeclined) {
  // The headers promise far more than is sent, and the connection stays open.
  LoopbackHttpServer server([](const std::string&) {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\npartial", true};
  });
  const auto timeout = 30s;
  auto start = std::chrono::steady_clock::now();
  HeadOnly r = getHead(server.url(), timeout);
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.status, 200);
  // A client that waited for the body would wait out the whole time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, timeout / 2);
}

TEST(GetTest, ServerThatNeverAnswersCostsTheTimeout) {
  LoopbackHttpServer server([](const std::string&) { return Reply{"", true}; });
  auto start = std::chrono::steady_clock::now();
  HeadOnly r = getHead(server.url(), 300ms);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.error);
  EXPECT_GE(took, 250ms);
  // Ended by the time-out, not by some longer bound; the margin is for a loaded machine.
  EXPECT_LT(took, 10s);
}

TEST(GetTest, ClosedPortFailsNamingTheRedactedUrl) {
  const std::string url = closedPortUrl("/x?token=abc");
  HeadOnly r = getHead(url);
  const std::string shown = url.substr(0, url.size() - 3) + "xxxxx";
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error.message().starts_with("GET " + shown + ": ")) << r.error.message();
  EXPECT_EQ(r.error.message().find("abc"), std::string::npos) << r.error.message();
}

TEST(GetTest, OtherSchemesFailBeforeAnyRequest) {
  HeadOnly r = getHead("ftp://me:hunter2@127.0.0.1/x");
  EXPECT_EQ(r.error.message(),
            "GET ftp://me:xxxxx@127.0.0.1/x: unsupported protocol scheme \"ftp\"");
  EXPECT_EQ(r.status, std::nullopt);
}

TEST(GetTest, WithoutProxyUseIgnoresProxyVariables) {
  SavedVariable upper("HTTP_PROXY"), lower("http_proxy"), all("ALL_PROXY");
  for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY"}) {
    ASSERT_FALSE(platform::setEnv(name, "http://127.0.0.1:9"));
  }
  LoopbackHttpServer server([](const std::string&) { return httpAnswer(200, "OK"); });
  HeadOnly r = getHead(server.url());
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.status, 200);
}

// An unfit setting is shown by its scheme and host alone: its password may stand anywhere
// before its last "@", as when written before the scheme, or where the port would be.
TEST(GetTest, AnUnfitProxySettingFailsWithoutShowingItsPassword) {
  SavedVariable upper("HTTP_PROXY");
  const struct {
    const char* setting;
    const char* message;
  } cases[] = {
      {"http://alice:hunter%2@127.0.0.1:9",
       "GET http://example.test/a.zip: the proxy \"http://127.0.0.1\" from the environment is "
       "not valid: its password has a \"%\" that is not followed by two hexadecimal digits "
       "(write \"%\" itself as \"%25\")"},
      {"alice:hunter2@http://127.0.0.1:8001",
       "GET http://example.test/a.zip: the proxy \"http://127.0.0.1\" from the environment is "
       "not valid: its scheme is not http: only http proxies are supported"},
      {"http://alice:hunter2",
       "GET http://example.test/a.zip: the proxy \"http://alice\" from the environment is not "
       "valid: its port is not a number from 1 to 65535"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(platform::setEnv("HTTP_PROXY", c.setting));
    Error e = get(Request{.url = "http://example.test/a.zip"},
                  {.onHead = [](const Response&) -> Result<bool> { return true; }});
    EXPECT_EQ(e.message(), c.message) << c.setting;
  }
}

// The round trips of both builds report these failures by kind; the client words them.
TEST(GetTest, ARoundTripsFailureReadsTheSameOnBothBuilds) {
  SavedVariable http("HTTP_PROXY"), noProxy("NO_PROXY");
  SavedVariable lowerHttp("http_proxy"), lowerNoProxy("no_proxy");
  for (const char* name : {"http_proxy", "no_proxy", "NO_PROXY"}) {
    ASSERT_FALSE(platform::setEnv(name, ""));
  }
  const std::string proxy = closedPortUrl("");
  ASSERT_FALSE(platform::setEnv("HTTP_PROXY", proxy));
  Error e = get(Request{.url = "http://example.test/a", .useProxy = true},
                {.onHead = [](const Response&) -> Result<bool> { return true; }});
  const std::string hostPort = proxy.substr(std::string("http://").size());
  EXPECT_TRUE(e.message().starts_with("GET http://example.test/a: cannot connect to the proxy " +
                                      hostPort + " ("))
      << e.message();
  // The system's words stay the cause, inside the client's.
  ASSERT_TRUE(e.cause() && e.cause()->cause()) << e.message();
  EXPECT_EQ(e.cause()->message(),
            "cannot connect to the proxy " + hostPort + " (" + e.cause()->cause()->message() + ")");

  LoopbackHttpServer stalling([](const std::string&) {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", true};
  });
  e = get(Request{.url = stalling.url("/a.zip"), .useProxy = false, .stallTimeout = 1s},
          {.onHead = [](const Response&) -> Result<bool> { return true; },
           .onBody = [](const char*, std::size_t) { return Error{}; }});
  EXPECT_EQ(e.message(), "GET " + stalling.url("/a.zip") +
                             ": the transfer stalled: no data arrived for 1 seconds");
}

// A proxy URL's credentials go, decoded, to that proxy only: not to the proxy that a redirect
// to an https URL goes through. The first proxy asks for them, then redirects; the second
// refuses the tunnel.
TEST(GetTest, ProxyCredentialsGoToTheirProxyOnly) {
  SavedVariable http("HTTP_PROXY"), https("HTTPS_PROXY"), noProxy("NO_PROXY");
  SavedVariable lowerHttp("http_proxy"), lowerHttps("https_proxy"), lowerNoProxy("no_proxy");
  LoopbackHttpServer first([](const std::string& head) {
    if (head.find("Proxy-Authorization: Basic ") == std::string::npos) {
      return httpAnswer(407, "Proxy Authentication Required", "",
                        "Proxy-Authenticate: Basic realm=\"corp\"\r\n");
    }
    return httpAnswer(302, "Found", "", "Location: https://other.test/b\r\n");
  });
  LoopbackHttpServer second([](const std::string&) { return httpAnswer(403, "Forbidden"); });
  for (const char* name : {"http_proxy", "https_proxy", "no_proxy", "NO_PROXY"}) {
    ASSERT_FALSE(platform::setEnv(name, ""));
  }
  ASSERT_FALSE(platform::setEnv(
      "HTTP_PROXY", "http://alice:p%40ss%3Aw%25rd@127.0.0.1:" + std::to_string(first.port())));
  ASSERT_FALSE(platform::setEnv("HTTPS_PROXY", second.url()));
  (void)get(Request{.url = "http://example.test/a", .useProxy = true},
            {.onHead = [](const Response&) -> Result<bool> { return false; }});
  const std::vector<std::string> firstHeads = first.heads();
  ASSERT_FALSE(firstHeads.empty());
  // Wine's WinHTTP writes the default port out.
  EXPECT_TRUE(firstHeads.front().starts_with("GET http://example.test/a ") ||
              firstHeads.front().starts_with("GET http://example.test:80/a "))
      << firstHeads.front();
  EXPECT_NE(firstHeads.back().find("Proxy-Authorization: Basic YWxpY2U6cEBzczp3JXJk\r\n"),
            std::string::npos)
      << firstHeads.back();
  for (const std::string& head : firstHeads) {
    // Nothing for the server behind the proxy.
    EXPECT_EQ(head.find("\r\nAuthorization:"), std::string::npos) << head;
  }
  const std::vector<std::string> secondHeads = second.heads();
  ASSERT_FALSE(secondHeads.empty());
  for (const std::string& head : secondHeads) {
    EXPECT_TRUE(head.starts_with("CONNECT other.test:443 ")) << head;
    EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
  }
}

// A proxy that asks for nothing never sees the credentials of its URL: Basic answers a 407.
TEST(GetTest, ProxyCredentialsWaitForTheProxyToAsk) {
  SavedVariable http("HTTP_PROXY"), noProxy("NO_PROXY");
  SavedVariable lowerHttp("http_proxy"), lowerNoProxy("no_proxy");
  LoopbackHttpServer proxy([](const std::string&) { return httpAnswer(200, "OK", "payload"); });
  for (const char* name : {"http_proxy", "no_proxy", "NO_PROXY"}) {
    ASSERT_FALSE(platform::setEnv(name, ""));
  }
  ASSERT_FALSE(platform::setEnv("HTTP_PROXY",
                                "http://alice:s3cret@127.0.0.1:" + std::to_string(proxy.port())));
  std::optional<int> status;
  Error e = get(Request{.url = "http://example.test/a", .useProxy = true},
                {.onHead = [&status](const Response& response) -> Result<bool> {
                  status = response.status;
                  return false;
                }});
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(status, 200);
  const std::vector<std::string> heads = proxy.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads.front().find("Authorization"), std::string::npos) << heads.front();
}

// A proxy variable is the user's own setup: a proxy from it that asks for the Windows sign-in is
// answered as such a proxy (its 407 the answer where the sign-in is refused), never refused as
// one that automatic detection found.
TEST(GetTest, AProxyVariableIsTheUsersOwnSetupForTheWindowsSignIn) {
  SavedVariable http("HTTP_PROXY"), noProxy("NO_PROXY");
  SavedVariable lowerHttp("http_proxy"), lowerNoProxy("no_proxy");
  LoopbackHttpServer proxy([](const std::string&) {
    return httpAnswer(407, "Proxy Authentication Required", "", "Proxy-Authenticate: NTLM\r\n");
  });
  for (const char* name : {"http_proxy", "no_proxy", "NO_PROXY"}) {
    ASSERT_FALSE(platform::setEnv(name, ""));
  }
  ASSERT_FALSE(platform::setEnv("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())));
  std::optional<int> status;
  Error e = get(Request{.url = "http://example.test/a", .useProxy = true},
                {.onHead = [&status](const Response& response) -> Result<bool> {
                  status = response.status;
                  return false;
                }});
  const std::string text = e ? e.message() : "";
  EXPECT_EQ(text.find("automatic detection"), std::string::npos) << text;
  EXPECT_TRUE(status == 407 || text.find("407") != std::string::npos) << text;
}

// Whose error a failure is: a handler's comes back as it is, the client's own names the GET.
TEST(GetTest, HandlersErrorsComeBackUnchanged) {
  LoopbackHttpServer server([](const std::string&) { return httpAnswer(200, "OK", "payload"); });
  Request request{.url = server.url(), .useProxy = false};
  Error fromHead = get(request, {.onHead = [](const Response&) -> Result<bool> {
                         return fail(Error::make("the head is refused"));
                       }});
  EXPECT_EQ(fromHead.message(), "the head is refused");
  Error fromBody =
      get(request,
          {.onHead = [](const Response&) -> Result<bool> { return true; },
           .onBody = [](const char*, std::size_t) { return Error::make("the body is refused"); }});
  EXPECT_EQ(fromBody.message(), "the body is refused");
}

TEST(GetTest, BrokenGzipIsTheClientsError) {
  // A gzip header over a deflate block of the reserved type. (A stream merely cut short is not
  // noticed by every system's decoder: the digest of the download catches that.)
  std::string broken = gzipOf(std::string(1000, 'x'));
  broken.replace(10, 8, std::string(8, '\xFF'));
  LoopbackHttpServer server([&broken](const std::string&) {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                 std::to_string(broken.size()) + "\r\n\r\n" + broken};
  });
  Error e = get(Request{.url = server.url("/a.zip"), .useProxy = false},
                {.onHead = [](const Response&) -> Result<bool> { return true; },
                 .onBody = [](const char*, std::size_t) { return Error(); }});
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.message().starts_with("GET " + server.url("/a.zip") + ": ")) << e.message();
}

// The system's library only asks for gzip: the client decodes, within its bound, on every build.
TEST(GetTest, AGzipBodyDecodesWithinItsBound) {
  const std::string bomb = gzipOf(std::string(64 << 20, '\0'));
  LoopbackHttpServer server([&bomb](const std::string&) {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                 std::to_string(bomb.size()) + "\r\n\r\n" + bomb};
  });
  std::uint64_t decoded = 0;
  Error e = get(Request{.url = server.url("/a.zip"), .useProxy = false},
                {.onHead = [](const Response&) -> Result<bool> { return true; },
                 .onBody =
                     [&decoded](const char*, std::size_t size) {
                       decoded += size;
                       return Error();
                     }});
  EXPECT_EQ(e.message(), "GET " + server.url("/a.zip") +
                             ": gzip: the body decodes to more than 1000 times its encoded size "
                             "plus 1 MiB");
  EXPECT_LE(decoded, 1000 * bomb.size() + (1 << 20));
}

struct LengthCase {
  const char* name;
  std::string answer;
  std::optional<std::uint64_t> length;
};

class BodyLengthTest : public ::testing::TestWithParam<LengthCase> {};

// The length handed to the head handler counts the bytes the body handler will get.
TEST_P(BodyLengthTest, IsTheDecodedBodysLengthOrNothing) {
  LoopbackHttpServer server([](const std::string&) { return Reply{GetParam().answer}; });
  std::optional<std::optional<std::uint64_t>> seen;
  std::string body;
  Error e = get(Request{.url = server.url("/archive.zip"), .useProxy = false},
                {.onHead = [&](const Response& response) -> Result<bool> {
                   seen = response.length;
                   return true;
                 },
                 .onBody =
                     [&](const char* data, std::size_t size) {
                       body.append(data, size);
                       return Error();
                     }});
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

// The system's proxy settings stood in, their reads counted, the script never answering.
struct StoodInSettings {
  explicit StoodInSettings(platform::SystemProxySettings settings)
      : finder({.readSettings =
                    [reads = reads, settings] {
                      ++*reads;
                      return std::optional(settings);
                    },
                .askScript = [](const std::string&, const std::string&,
                                std::chrono::milliseconds) -> Result<std::string> {
                  return fail(Error::make("the proxy script could not be downloaded"));
                }}) {}

  std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
  SystemProxyFinder finder;
};

// No proxy variable is set while it lives.
struct NoProxyVariables {
  NoProxyVariables() {
    for (const char* name :
         {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "no_proxy"}) {
      EXPECT_FALSE(platform::setEnv(name, ""));
    }
  }
  SavedVariable http{"HTTP_PROXY"}, https{"HTTPS_PROXY"}, noProxy{"NO_PROXY"};
  SavedVariable lowerHttp{"http_proxy"}, lowerHttps{"https_proxy"}, lowerNoProxy{"no_proxy"};
};

Error getVia(SystemProxyFinder& finder, const std::string& url, bool useProxy = true) {
  return get(Request{.url = url, .useProxy = useProxy, .systemProxies = &finder},
             {.onHead = [](const Response& r) -> Result<bool> {
               if (r.status != 200) return fail(Error::make("status " + r.statusText));
               return false;
             }});
}

TEST(SystemProxyTest, SettingsAreReadOnceAndOnlyForARequestNoVariableCovers) {
  NoProxyVariables unset;
  LoopbackHttpServer proxy([](const std::string&) { return httpAnswer(200, "OK"); });
  StoodInSettings system({.proxy = "127.0.0.1:" + std::to_string(proxy.port())});
  // Requests that never go through a proxy, and one the variable covers, read nothing.
  EXPECT_FALSE(getVia(system.finder, proxy.url("/probe"), false));
  EXPECT_FALSE(getVia(system.finder, proxy.url("/loopback")));
  ASSERT_FALSE(platform::setEnv("HTTP_PROXY", proxy.url()));
  EXPECT_FALSE(getVia(system.finder, "http://files.example/by-variable"));
  EXPECT_EQ(*system.reads, 0);
  ASSERT_FALSE(platform::setEnv("HTTP_PROXY", ""));
  for (const char* path : {"/first", "/second"}) {
    Error e = getVia(system.finder, std::string("http://files.example") + path);
    EXPECT_FALSE(e) << e.message();
  }
  EXPECT_EQ(*system.reads, 1);
  std::vector<std::string> heads = proxy.heads();
  ASSERT_EQ(heads.size(), 5u);
  // Wine's WinHTTP names the default port in the request line.
  auto relayed = [](const std::string& head, const std::string& path) {
    return head.starts_with("GET http://files.example" + path + " ") ||
           head.starts_with("GET http://files.example:80" + path + " ");
  };
  EXPECT_TRUE(relayed(heads[2], "/by-variable")) << heads[2];
  EXPECT_TRUE(relayed(heads[3], "/first")) << heads[3];
  EXPECT_TRUE(relayed(heads[4], "/second")) << heads[4];
}

TEST(SystemProxyTest, TheNextProxyOfTheListIsTriedWhenOneCannotBeReached) {
  NoProxyVariables unset;
  LoopbackHttpServer proxy([](const std::string&) { return httpAnswer(200, "OK"); });
  const std::string down = closedPortUrl("").substr(std::string("http://").size());
  StoodInSettings system({.proxy = down + ";127.0.0.1:" + std::to_string(proxy.port())});
  Error e = getVia(system.finder, "http://files.example/a");
  EXPECT_FALSE(e) << e.message();
  EXPECT_EQ(proxy.requests(), 1);
}

TEST(SystemProxyTest, TheNextProxyOfTheListIsTriedWhenOnesNameDoesNotResolve) {
  NoProxyVariables unset;
  LoopbackHttpServer proxy([](const std::string&) { return httpAnswer(200, "OK"); });
  StoodInSettings system(
      {.proxy = "proxy.name.invalid:3128;127.0.0.1:" + std::to_string(proxy.port())});
  Error e = getVia(system.finder, "http://files.example/a");
  EXPECT_FALSE(e) << e.message();
  EXPECT_EQ(proxy.requests(), 1);
}

TEST(SystemProxyTest, AFailureNamesTheProxysSourceAndTheScriptThatWasNotUsed) {
  NoProxyVariables unset;
  const std::string down = closedPortUrl("").substr(std::string("http://").size());
  StoodInSettings system({.scriptUrl = "http://wpad.corp.example/wpad.dat", .proxy = down});
  Error e = getVia(system.finder, "http://files.example/a");
  const std::string message = e.message();
  EXPECT_TRUE(message.starts_with("GET http://files.example/a: cannot connect to the proxy " +
                                  down + " (from the Windows proxy settings) ("))
      << message;
  EXPECT_TRUE(
      message.ends_with("); the proxy script http://wpad.corp.example/wpad.dat could not "
                        "be used: the proxy script could not be downloaded"))
      << message;
}

}  // namespace
}  // namespace qm::net
