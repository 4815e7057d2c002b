#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string>

#include "launcher/platform/http.h"

namespace qm::platform {

namespace {

struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

// curl_global_init is not thread-safe; it runs once, before the first handle exists.
Error initCurl() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) return Error::make(std::string("curl init: ") + curl_easy_strerror(rc));
  return {};
}

// The body is not wanted: the transfer stops at its first bytes, when the headers of the final
// answer are all in. Bodies of redirects never get here; curl drops them itself.
std::size_t stopAtBody(char*, std::size_t, std::size_t, void* userdata) {
  *static_cast<bool*>(userdata) = true;
  return 0;
}

}  // namespace

Result<HttpResponse> httpGet(const HttpRequest& request) {
  if (Error e = initCurl()) return fail(e);
  CurlHandle curl(curl_easy_init());
  if (!curl) return fail(Error::make("GET " + request.url + ": cannot create a curl handle"));
  CURL* c = curl.get();

  long connectMs = static_cast<long>(request.connectTimeout.count());
  if (request.timeout.count() > 0) {
    connectMs = std::min(connectMs, static_cast<long>(request.timeout.count()));
  }
  char errorText[CURL_ERROR_SIZE] = "";
  bool bodyStarted = false;
  CURLcode rc = curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  // Signals would interfere with the launcher's own handling; time-outs work without them.
  if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // An empty proxy and a no-proxy list of "*" keep curl away from the proxy variables.
  if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_PROXY, "");
  if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  if (rc == CURLE_OK) {
    rc = curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  }
  if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  if (rc == CURLE_OK) {
    rc = curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(request.maxRequests - 1));
  }
  if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, stopAtBody);
  if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_WRITEDATA, &bodyStarted);
  if (rc != CURLE_OK) {
    return fail(Error::make("GET " + request.url + ": " + curl_easy_strerror(rc)));
  }

  rc = curl_easy_perform(c);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && bodyStarted)) {
    std::string reason = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
    return fail(Error::make("GET " + request.url + ": " + reason));
  }
  long status = 0;
  rc = curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    return fail(Error::make("GET " + request.url + ": " + curl_easy_strerror(rc)));
  }
  return HttpResponse{static_cast<int>(status)};
}

}  // namespace qm::platform
