#pragma once

#include <chrono>
#include <string>

#include "launcher/base/error.h"

namespace qm::platform {

/// One HTTP GET. The request always goes straight to the server, never through a proxy.
struct HttpRequest {
  /// An http or https URL; other schemes fail the request.
  std::string url;
  /// Bounds the whole request, redirects included; zero for no limit.
  std::chrono::milliseconds timeout{0};
  /// Bounds each TCP connect (and never more than `timeout`).
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  /// Redirects are followed until this many requests were sent in a row; one more fails.
  int maxRequests = 10;
};

/// The part of an answer that has arrived before its body.
struct HttpResponse {
  /// The status code of the last answer in a chain of redirects.
  int status = 0;
};

/// Sends `request` as a plain HTTP/1.1 GET and returns once the answer's headers are in; the
/// body is not read. An error means no answer came (connect, time-out, redirect limit, scheme).
Result<HttpResponse> httpGet(const HttpRequest& request);

}  // namespace qm::platform
