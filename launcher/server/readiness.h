// The readiness probe: polls the server's address until it answers, the budget runs out or the
// server ends; and the lines printed once it answers.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "launcher/platform/process.h"

namespace qm {

/// How the readiness probe ended.
enum class Readiness {
  /// The server answered with a status below 500.
  kReady,
  /// The budget was spent without such an answer.
  kTimedOut,
  /// The server process ended before it answered.
  kServerEnded,
};

/// How long the launcher's readiness probe waits for the server to answer, and how long a second
/// start waits for a URL that a running launcher wrote.
inline constexpr std::chrono::seconds kReadinessBudget{60};

/// The times of the readiness probe.
struct ReadinessTiming {
  /// No request is started once this much time has passed since the probe began.
  std::chrono::milliseconds budget{kReadinessBudget};
  /// The pause after a request that brought no ready answer.
  std::chrono::milliseconds interval{500};
  /// A single request is bounded by the time left in the budget, but is given at least this.
  std::chrono::milliseconds minRequestTime{std::chrono::seconds(1)};
};

/// One request of the probe: whether `url` answered a GET with a status below 500 within
/// `timeout`.
bool answersReady(const std::string& url, std::chrono::milliseconds timeout);

/// Polls `url` with GET requests until an answer below 500 comes, the budget is spent or
/// `server` has ended. The first request goes out at once; the budget is checked before each
/// request; after a failed request or an answer of 500 and more the probe waits one interval,
/// ending early when the server ends in it.
Readiness waitForServer(const std::string& url, platform::Process& server,
                        const ReadinessTiming& timing = {});

/// "http://localhost:<port>/app": where the user is sent.
std::string applicationUrl(std::string_view portText);

/// "http://localhost:<port>": what the readiness probe polls.
std::string readinessUrl(std::string_view portText);

/// The lines that tell the user where the application runs, for standard output.
std::string readinessBanner(std::string_view applicationUrl);

/// For standard error when the server did not answer within kReadinessBudget.
std::string notReadyWarning();

}  // namespace qm
