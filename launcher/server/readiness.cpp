// The readiness probe over the net client, and the texts around it.
#include "launcher/server/readiness.h"

#include <algorithm>

#include "launcher/base/text.h"
#include "launcher/net/client.h"

namespace qm {

namespace {

// The probe talks to the launcher's own server on loopback: plain HTTP/1.1, never a proxy,
// nothing but the status wanted.
net::Request probeRequest(const std::string& url, std::chrono::milliseconds timeout) {
  net::Request request;
  request.url = url;
  request.useProxy = false;
  request.offerHttp2 = false;
  request.gzip = false;
  request.stallTimeout = std::chrono::milliseconds(0);
  request.timeout = timeout;
  return request;
}

}  // namespace

bool answersReady(const std::string& url, std::chrono::milliseconds timeout) {
  int status = 0;
  Error failed = net::get(probeRequest(url, timeout),
                          {.onHead = [&status](const net::Response& response) -> Result<bool> {
                            // Kept outside the callback, because the status is judged only after
                            // the request is over. Returning false must not count as a failure, or
                            // no answer could ever be ready.
                            status = response.status;
                            return false;
                          }});
  // The error has to be tested as well: without a response the status is still 0, which is below
  // 500. A 404 counts as ready, a 500 does not.
  return !failed && status < 500;
}

Readiness waitForServer(const std::string& url, platform::Process& server,
                        const ReadinessTiming& timing) {
  using Clock = std::chrono::steady_clock;
  // The steady clock keeps the deadline in place when the system time is changed.
  const Clock::time_point deadline = Clock::now() + timing.budget;
  for (;;) {
    // A zero wait only asks whether the server has ended. It comes before the request, so a server
    // already gone is not polled.
    if (server.waitFor(std::chrono::milliseconds::zero())) return Readiness::kServerEnded;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Readiness::kTimedOut;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // With 300 ms left and the default minimum of 1 s the request gets 1 s, so the probe can run
    // past its budget.
    if (answersReady(url, std::max(left, timing.minRequestTime))) return Readiness::kReady;
    if (server.waitFor(timing.interval)) return Readiness::kServerEnded;
  }
}

std::string applicationUrl(std::string_view portText) {
  return formatText("http://localhost:%s/app", {portText});
}

std::string readinessUrl(std::string_view portText) {
  return formatText("http://localhost:%s", {portText});
}

std::string notReadyWarning() {
  // The number comes from the constant, not from the timing that was passed to waitForServer.
  return "Warning: server did not respond within " + std::to_string(kReadinessBudget.count()) +
         " seconds. The URL may not work yet.\n";
}

std::string readinessBanner(std::string_view applicationUrl) {
  return formatText(
      "\nQuillmoor is running at %s\n"
      "If a browser tab did not open automatically, copy the URL above and paste it into your "
      "browser.\n"
      "Close this window to stop the server.\n\n",
      {applicationUrl});
}

}  // namespace qm
