/*
 * Fetches a URL and follows redirects itself, sending one hop at a time through
 * platform::sendHop(). The head of each answer either sets the next URL and ends the hop, or goes
 * to the caller's handler, which decides whether the body is wanted. Proxy settings are read once,
 * but the proxy is chosen anew for each hop, and one deadline covers the whole chain.
 */
#include "launcher/platform/http_fetch.h"

#include "launcher/base/url.h"
#include "launcher/platform/http_client.h"
#include "launcher/platform/http_text.h"
#include "launcher/platform/process.h"
#include "launcher/platform/proxy.h"

namespace qm {

namespace {

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Error fetchUrl(const std::string& url, const FetchOptions& options,
               const ResponseHandler& onResponse,
               const std::function<Error(const char*, std::size_t)>& onData) {
  const ProxySettings proxies =
      options.useProxy ? proxySettingsFrom(platform::getEnv) : ProxySettings{};
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::string current = url;
  for (int request = 0; request < options.maxRequests; ++request) {
    std::optional<Url> parsed = parseUrl(current);
    // URLs of a chain may carry tokens: messages show them redacted.
    const std::string shown = "GET " + redactUrl(current) + ": ";
    if (!parsed) return Error::make(shown + "not an absolute URL");
    if (parsed->scheme != "http" && parsed->scheme != "https") {
      return Error::make(shown + "unsupported protocol scheme \"" + parsed->scheme + "\"");
    }
    platform::HttpHop hop;
    hop.url = current;
    hop.proxy = proxyForUrl(*parsed, proxies);
    hop.offerHttp2 = options.offerHttp2 && parsed->scheme == "https";
    hop.gzip = options.gzip;
    hop.connectTimeout = options.connectTimeout;
    hop.stallTimeout = options.stallTimeout;
    if (options.timeout.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // A hop timeout of zero would mean no limit, so a used-up deadline must stop here. Less than
      // a millisecond left also rounds down to zero.
      if (left.count() <= 0) return Error::make(shown + "timed out");
      hop.timeout = left;
    }

    std::string next;
    bool handlerFailed = false;
    Error e = platform::sendHop(
        hop,
        [&](const platform::HttpHead& head) -> Result<bool> {
          // A redirect whose Location is missing or cannot be resolved goes to the caller as an
          // ordinary answer.
          if (isRedirect(head.status) && !head.location.empty()) {
            std::optional<std::string> target = resolveLocation(current, head.location);
            if (target) {
              next = *target;
              return false;
            }
          }
          Result<bool> wanted =
              onResponse(head.status, statusText(head.status, head.reason), head.length);
          // Remembers whose error ends the hop: a handler's is returned unchanged, while one from
          // the transfer gets the redacted URL in front.
          handlerFailed = !wanted;
          return wanted;
        },
        [&](const char* data, std::size_t size) {
          Error failed = onData(data, size);
          handlerFailed = bool(failed);
          return failed;
        });
    if (e) return handlerFailed ? e : Error::wrap(shown + "%w", e);
    if (next.empty()) return {};
    current = next;
  }
  // Reached when the last permitted request was answered by yet another redirect: with a limit of
  // 10, the tenth answer's target is never requested.
  return Error::make("GET " + redactUrl(current) + ": stopped after " +
                     std::to_string(options.maxRequests) + " redirects");
}

}  // namespace qm
