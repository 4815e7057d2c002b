#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "launcher/base/error.h"

namespace qm {

/// How the launcher's HTTP client sends a request.
struct FetchOptions {
  /// Requests in a row, redirects included, before the chain fails.
  int maxRequests = 10;
  /// Take the proxy from the environment (never for loopback hosts); otherwise always direct.
  bool useProxy = true;
  bool offerHttp2 = true;
  bool gzip = true;
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds stallTimeout{std::chrono::seconds(60)};
  /// Bounds the whole chain; zero for no bound.
  std::chrono::milliseconds timeout{0};
};

/// Called with the final answer's status code and text ("404 Not Found") and the length of its
/// decoded body where the answer gives it; true asks for the body. An error ends the request
/// with that error.
using ResponseHandler = std::function<Result<bool>(int status, const std::string& statusText,
                                                   std::optional<std::uint64_t> length)>;

/// Sends a GET for `url`, follows redirects, and streams the final answer into the handlers.
/// Only http and https URLs are sent. Errors say what failed, naming the URL.
Error fetchUrl(const std::string& url, const FetchOptions& options,
               const ResponseHandler& onResponse,
               const std::function<Error(const char*, std::size_t)>& onData);

}  // namespace qm
