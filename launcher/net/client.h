// The launcher's HTTP client: a GET over the platform's round trip, with the policy the round
// trip leaves out (schemes, the proxy from the environment or the system's settings, redirects
// and their limit, gzip decoded within its bound, status text) and the one say on whose error a
// failure is.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "launcher/base/error.h"

namespace qm::net {

class SystemProxyFinder;

/// One GET and how it is sent.
struct Request {
  /// Only http and https URLs are sent.
  std::string url{};
  /// Requests in a row, redirects included, before the chain fails.
  int maxRequests = 10;
  /// Take the proxy from the environment, or where no variable is set for the URL's scheme,
  /// from the system's proxy settings (never for loopback hosts); otherwise always direct.
  bool useProxy = true;
  /// The system's proxy settings as this start reads them; null for the process's own.
  SystemProxyFinder* systemProxies = nullptr;
  bool offerHttp2 = true;
  bool gzip = true;
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  /// Fails the transfer when no data arrives for this long; zero for no bound.
  std::chrono::milliseconds stallTimeout{std::chrono::seconds(60)};
  /// Bounds the whole chain; zero for no bound.
  std::chrono::milliseconds timeout{0};
};

/// The final answer of a chain, before its body.
struct Response {
  int status = 0;
  /// The code and its reason ("404 Not Found"), the standard one where the server sent none.
  std::string statusText;
  /// The length of the decoded body, where the answer gives it.
  std::optional<std::uint64_t> length;
};

/// What a GET hands over as it goes.
struct Handlers {
  /// Called once, with the final answer (after redirects); true asks for the body, false ends
  /// the GET there without an error. An error ends it with that error.
  std::function<Result<bool>(const Response&)> onHead{};
  /// Called with each piece of the decoded body. An error ends the GET with that error.
  std::function<Error(const char* data, std::size_t size)> onBody{};
};

/// Sends a GET for `request.url`, follows redirects, and streams the final answer into
/// `handlers`. A handler's error comes back unchanged; the client's own errors (a refused URL,
/// no complete answer, too many redirects, a broken encoding) read "GET <url>: why", the URL
/// redacted.
Error get(const Request& request, const Handlers& handlers);

/// The shape of `get`, for code that takes the client as a parameter (tests give a fake).
using Fetch = std::function<Error(const Request& request, const Handlers& handlers)>;

}  // namespace qm::net
