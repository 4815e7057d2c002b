/*
 * Sends one GET through WinHTTP and returns the status code of the answer; the body is not read.
 * The URL is split first, then session, connection and request are opened in that order, each from
 * the one before, and closed in reverse when the function returns. One deadline covers the call,
 * and the time left is handed to WinHTTP before sending and again before waiting for the answer. A
 * failing step ends the call with an error that names the URL and the reason.
 */
#include "launcher/platform/http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <string>

#include "launcher/platform/win32/wide.h"

namespace qm::platform {

namespace {

// A WinHTTP session, connection or request handle, closed when the object goes away.
class InternetHandle {
 public:
  // Takes ownership of the handle, which may be null after a failed open; callers test the object
  // before they use get().
  explicit InternetHandle(HINTERNET h) : h_(h) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h_ != nullptr) WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// WinHTTP's codes (12000 and up) have their texts in winhttp.dll, not in the system table.
Error httpError(std::string_view url, DWORD code) {
  // FormatMessageW allocates the text and stores its address here, hence the cast below, and
  // LocalFree must release it. The module's table is searched before the system's. Inserts are
  // ignored because no arguments are passed for them.
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                               FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0,
                           reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring_view wtext = n != 0 && text != nullptr ? std::wstring_view(text, n) : L"";
  // System messages end in a full stop and a line break, which would break up the one-line error:
  // "Timed out.\r\n" becomes "Timed out".
  while (!wtext.empty() && (wtext.back() == L'\n' || wtext.back() == L'\r' ||
                            wtext.back() == L' ' || wtext.back() == L'.')) {
    wtext.remove_suffix(1);
  }
  // The view points into the allocated text, so it has to be converted before the text is freed.
  std::string reason = toUtf8(wtext);
  if (text != nullptr) LocalFree(text);
  // Without a text from either table, the common codes get words here and the others their number.
  if (reason.empty()) {
    switch (code) {
      case ERROR_WINHTTP_TIMEOUT:
        reason = "the operation timed out";
        break;
      case ERROR_WINHTTP_CANNOT_CONNECT:
        reason = "connection refused";
        break;
      case ERROR_WINHTTP_CONNECTION_ERROR:
        reason = "connection reset";
        break;
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        reason = "host name not resolved";
        break;
      case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        reason = "unsupported URL scheme";
        break;
      case ERROR_WINHTTP_INVALID_URL:
        reason = "invalid URL";
        break;
      case ERROR_WINHTTP_REDIRECT_FAILED:
        reason = "redirect failed";
        break;
      case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        reason = "invalid server response";
        break;
      default:
        reason = "WinHTTP error " + std::to_string(code);
        break;
    }
  }
  return Error::make("GET " + std::string(url) + ": " + reason);
}

// The time left until `deadline` in whole milliseconds, at least one, for a WinHTTP time-out.
int millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The lower bound matters because WinHTTP takes 0 as no time-out: a deadline that passed 250 ms
  // ago gives 1, not an endless wait. The upper bound, about 12 days, keeps the value within an
  // int.
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, 1 << 30));
}

}  // namespace

Result<HttpResponse> httpGet(const HttpRequest& request) {
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  // A time-out of zero or less means no limit, and the deadline is then not used.
  const bool bounded = request.timeout.count() > 0;

  std::wstring url = toWide(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks for a pointer into the URL instead of a copy. The
  // parts therefore have no terminator of their own, must be read by their lengths, and need the
  // string `url` to stay alive and unchanged.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
    return fail(httpError(request.url, GetLastError()));
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    // No call has failed at this point, so the code is given directly and not taken from
    // GetLastError().
    return fail(httpError(request.url, ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  // The path and the query follow each other in the URL.
  std::wstring path =
      parts.lpszUrlPath != nullptr
          ? std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength + parts.dwExtraInfoLength)
          : std::wstring();
  if (path.empty()) path = L"/";

  // Flags of 0 make the session synchronous, so the calls below block until they finish or time
  // out. The session uses no proxy.
  InternetHandle session(WinHttpOpen(L"quillmoor", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail(httpError(request.url, GetLastError()));
  InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return fail(httpError(request.url, GetLastError()));
  DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  // A null version asks for HTTP/1.1.
  InternetHandle req(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!req) return fail(httpError(request.url, GetLastError()));
  // maxRequests counts the first request too, so 5 allows 4 redirects, and 1 or less allows 0.
  DWORD redirects = static_cast<DWORD>(std::max(request.maxRequests - 1, 0));
  if (!WinHttpSetOption(req.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                        sizeof redirects)) {
    return fail(httpError(request.url, GetLastError()));
  }

  // WinHTTP has no limit for a whole request, so each step gets the time that is left (-1 is
  // none). Waiting for the headers has its own time-out besides the one for each receive.
  auto setTimeouts = [&]() -> bool {
    int left = bounded ? millisecondsLeft(deadline) : -1;
    int connect = static_cast<int>(request.connectTimeout.count());
    // Connecting has its own limit but may not outlast the whole: a limit of 3000 with 2000 left
    // becomes 2000. The four values go to WinHTTP in the order resolve, connect, send, receive.
    if (bounded) connect = std::min(connect, left);
    DWORD headers = bounded ? static_cast<DWORD>(left) : INFINITE;
    return WinHttpSetTimeouts(req.get(), left, connect, left, left) &&
           WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers,
                            sizeof headers);
  };
  if (!setTimeouts()) return fail(httpError(request.url, GetLastError()));
  if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                          0, 0)) {
    return fail(httpError(request.url, GetLastError()));
  }
  // Resolving, connecting and sending have used up part of the time, so the wait for the answer
  // gets only what remains.
  if (!setTimeouts()) return fail(httpError(request.url, GetLastError()));
  // Blocks until the headers have arrived; the status can be queried only after this.
  if (!WinHttpReceiveResponse(req.get(), nullptr)) {
    return fail(httpError(request.url, GetLastError()));
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  // The number flag has WinHTTP write the status as a DWORD instead of text.
  if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(httpError(request.url, GetLastError()));
  }
  // A status such as 404 or 500 is still a successful result here; only the caller can judge it.
  return HttpResponse{static_cast<int>(status)};
}

}  // namespace qm::platform
