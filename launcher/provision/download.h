#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "launcher/base/error.h"

namespace qm {

/// What a GET hands over as it goes: the final answer's status, then the decoded body.
struct FetchHandlers {
  /// Called once, when the headers of the final answer (after redirects) are in, with the
  /// status code, its text ("404 Not Found") and the body's length when the server sent it.
  /// An error ends the transfer with that error.
  std::function<Error(int status, const std::string& statusText,
                      std::optional<std::uint64_t> length)>
      onResponse;
  /// Called with each piece of the body. An error ends the transfer with that error.
  std::function<Error(const char* data, std::size_t size)> onData;
};

/// Sends a GET for a URL and streams the answer into the handlers. Returns the handlers' error
/// unchanged, or the client's own when no answer came or the transfer broke off.
using Fetcher = std::function<Error(const std::string& url, const FetchHandlers& handlers)>;

/// The launcher's HTTP client: proxies from the environment, redirects, gzip, the stall bound.
Fetcher defaultFetcher();

/// Downloads the runtime archive at `url` into the temporary folder while hashing it, checks
/// its SHA-256 against `sha256` (letter case ignored, nothing trimmed), unpacks it into a
/// staging folder beside `folder` and moves that into place. Progress goes to standard output.
/// The temporary archive is gone on every way out, and `folder` appears only complete.
Error downloadAndExtract(const std::string& displayName, const std::string& folder,
                         const std::string& url, const std::string& sha256, const Fetcher& fetch);

/// The staging folder an archive for `folder` is unpacked into.
std::string stagingFolderFor(const std::string& folder);

}  // namespace qm
