#include "launcher/platform/http.h"

#include "launcher/platform/http_fetch.h"

namespace qm::platform {

Result<HttpResponse> httpGet(const HttpRequest& request) {
  FetchOptions options;
  options.maxRequests = request.maxRequests;
  // The probe talks to the launcher's own server on loopback: plain HTTP/1.1, never a proxy,
  // nothing but the status wanted.
  options.useProxy = false;
  options.offerHttp2 = false;
  options.gzip = false;
  options.connectTimeout = request.connectTimeout;
  options.stallTimeout = std::chrono::milliseconds(0);
  options.timeout = request.timeout;
  HttpResponse response;
  Error e = fetchUrl(
      request.url, options,
      [&response](int status, const std::string&, std::optional<std::uint64_t>) -> Result<bool> {
        response.status = status;
        return false;
      },
      [](const char*, std::size_t) { return Error(); });
  if (e) return fail(e);
  return response;
}

}  // namespace qm::platform
