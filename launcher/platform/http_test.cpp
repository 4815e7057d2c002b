/*
 * Exercises httpGet() against loopback servers that return a canned answer for each request head.
 * The tests send through get() and then check the status, the requests the server counted or the
 * time taken. A final answer is a success whatever its status code; an error means that no final
 * answer was obtained, as with an endless redirect, a time-out, a closed port or a scheme that is
 * not sent.
 */
#include "launcher/platform/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "launcher/platform/network.h"
#include "launcher/platform/process.h"
#include "launcher/testing/http_server.h"
#include "launcher/testing/saved_variable.h"

namespace qm::platform {
namespace {

using namespace std::chrono_literals;
using qm::testing::httpAnswer;
using qm::testing::LoopbackHttpServer;
using qm::testing::Reply;

// The default of five seconds bounds tests that expect a prompt answer; those that measure time
// pass their own.
Result<HttpResponse> get(const std::string& url, std::chrono::milliseconds timeout = 5s) {
  HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  return httpGet(request);
}

class HttpStatusTest : public ::testing::TestWithParam<int> {};

// Codes such as 404 and 503 must arrive as a value with that status, not as an error.
TEST_P(HttpStatusTest, ReportsTheStatus) {
  LoopbackHttpServer server([](const std::string&) { return httpAnswer(GetParam(), "X", "body"); });
  Result<HttpResponse> r = get(server.url());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Codes, HttpStatusTest, ::testing::Values(200, 204, 404, 500, 503));

TEST(HttpGetTest, SendsAPlainGetOfTheRoot) {
  LoopbackHttpServer server([](const std::string&) { return httpAnswer(200, "OK"); });
  ASSERT_TRUE(get(server.url()));
  // Ends the test on a mismatch, since heads()[0] below needs an element.
  ASSERT_EQ(server.heads().size(), 1u);
  EXPECT_TRUE(server.heads()[0].starts_with("GET / HTTP/1.1\r\n")) << server.heads()[0];
}

TEST(HttpGetTest, FollowsRedirects) {
  LoopbackHttpServer server([](const std::string& head) {
    // The space after the path makes the match exact: "/start" falls through to the 302, and its
    // Location leads here. That makes two requests, and the 404 shows that the status reported is
    // the last one, not the redirect's.
    if (head.starts_with("GET /final ")) return httpAnswer(404, "Not Found");
    return httpAnswer(302, "Found", "", "Location: /final\r\n");
  });
  Result<HttpResponse> r = get(server.url("/start"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(server.requests(), 2);
}

// The answer redirects to its own URL, so the chain can end only at the limit. The tenth answer is
// still a redirect, which gives an error and no eleventh request.
TEST(HttpGetTest, StopsAfterTenRequestsInARow) {
  LoopbackHttpServer server(
      [](const std::string&) { return httpAnswer(302, "Found", "", "Location: /again\r\n"); });
  Result<HttpResponse> r = get(server.url("/again"));
  EXPECT_FALSE(r) << r->status;
  EXPECT_EQ(server.requests(), 10);
}

TEST(HttpGetTest, DoesNotWaitForTheBody) {
  // The headers promise far more than is sent, and the connection stays open.
  LoopbackHttpServer server([](const std::string&) {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\npartial", true};
  });
  const auto timeout = 30s;
  auto start = std::chrono::steady_clock::now();
  Result<HttpResponse> r = get(server.url(), timeout);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  // A client that waited for the body would wait out the whole time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, timeout / 2);
}

TEST(HttpGetTest, ServerThatNeverAnswersCostsTheTimeout) {
  // The server sends nothing and keeps the connection open, so only the client's time-out can end
  // the request. If the connection were closed, the failure would come early and miss the lower
  // bound below.
  LoopbackHttpServer server([](const std::string&) { return Reply{"", true}; });
  auto start = std::chrono::steady_clock::now();
  Result<HttpResponse> r = get(server.url(), 300ms);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r);
  // The bound lies 50 ms under the time-out, which leaves room for coarse timers.
  EXPECT_GE(took, 250ms);
  // Ended by the time-out, not by some longer bound; the margin is for a loaded machine.
  EXPECT_LT(took, 10s);
}

TEST(HttpGetTest, ClosedPortFails) {
  // Listening on port 0 has the system pick a free port. The listener is closed at the end of the
  // inner block, so the number outlives it and names a port that was free a moment ago.
  int port = 0;
  {
    Result<TcpListener> l = TcpListener::listenLoopback(0);
    ASSERT_TRUE(l);
    port = l->port();
  }
  Result<HttpResponse> r = get("http://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find(std::to_string(port)), std::string::npos)
      << r.error().message();
}

TEST(HttpGetTest, OtherSchemesFail) { EXPECT_FALSE(get("ftp://127.0.0.1/x")); }

using qm::testing::SavedVariable;

// A client that obeyed one of these variables would send its request to the proxy address instead
// of the test server. Both spellings are set because names of environment variables are
// case-sensitive on POSIX.
TEST(HttpGetTest, IgnoresProxyVariables) {
  SavedVariable upper("HTTP_PROXY"), lower("http_proxy"), all("ALL_PROXY");
  for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY"}) {
    ASSERT_FALSE(setEnv(name, "http://127.0.0.1:9"));
  }
  LoopbackHttpServer server([](const std::string&) { return httpAnswer(200, "OK"); });
  Result<HttpResponse> r = get(server.url());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace qm::platform
