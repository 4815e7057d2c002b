#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "launcher/base/error.h"

namespace qm::platform {

/// One request of a redirect chain, as the portable client hands it to the system's library.
struct HttpHop {
  /// An absolute http or https URL.
  std::string url;
  /// "http://host:port" to send the request through, or nothing for a direct connection.
  std::optional<std::string> proxy;
  /// Offer HTTP/2 (for https, where the system has it); HTTP/1.1 otherwise.
  bool offerHttp2 = false;
  /// Ask for gzip and hand over the decoded body.
  bool gzip = false;
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  /// Fails the request when no data arrives for this long; zero for no bound.
  std::chrono::milliseconds stallTimeout{0};
  /// Bounds the whole request; zero for no bound.
  std::chrono::milliseconds timeout{0};
};

/// What an answer says before its body.
struct HttpHead {
  int status = 0;
  /// As the server sent it; empty for HTTP/2.
  std::string reason;
  /// The Location header, or empty.
  std::string location;
  /// The body's length from Content-Length, when the body is sent without an encoding (an
  /// encoded body is handed over decoded, so the header would not count its bytes).
  std::optional<std::uint64_t> length;
};

/// Receives the head of an answer; true asks for the body, false ends the request there.
using HeadHandler = std::function<Result<bool>(const HttpHead&)>;
/// Receives each piece of the (decoded) body.
using BodyHandler = std::function<Error(const char* data, std::size_t size)>;

/// Sends one GET without following redirects. An error returned by a handler ends the request
/// and is returned unchanged; otherwise an error means that no complete answer came, and says
/// why without naming the URL (the caller does, redacted).
Error sendHop(const HttpHop& hop, const HeadHandler& onHead, const BodyHandler& onData);

/// Starts loading the system's HTTP library on a thread of its own, so that neither the start
/// nor the first request waits for it. Called once, at start; without it the first request
/// loads the library.
void preloadHttpClient();

/// Whether the system's HTTP library can be used: empty when it can, otherwise an error that
/// names the library and says why the loader refused it. Waits for a load under way.
Error httpClientStatus();

/// As httpClientStatus, but nothing while the load is still under way.
std::optional<Error> httpClientStatusIfLoaded();

}  // namespace qm::platform
