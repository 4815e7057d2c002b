// The HTTP round trip on Windows: WinHTTP (win32/http_library.h), with the reasons for a refused
// certificate from win32/tls_verify.h and the answer to a proxy's 407 from auth_challenge.h.
#include "launcher/platform/round_trip.h"

#include <windows.h>
// winhttp.h needs the Windows types first.
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "launcher/base/text.h"
#include "launcher/platform/auth_challenge.h"
#include "launcher/platform/win32/domain_membership.h"
#include "launcher/platform/win32/http_library.h"
#include "launcher/platform/win32/proxy_sign_in.h"
#include "launcher/platform/win32/tls_verify.h"
#include "launcher/platform/win32/wide.h"

namespace qm::platform {

namespace {

int timeoutMs(std::chrono::milliseconds d) {
  return d.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(d.count(), 0x7FFFFFFF));
}

// WinHTTP has no bound for a whole request, so each step gets the time that is left; each
// wait for data is bounded by the stall bound too. Waiting for the headers has a time-out of
// its own besides the one for each receive. 0 means no bound in both.
class Bounds {
 public:
  explicit Bounds(const RoundTripRequest& trip)
      : trip_(trip), deadline_(std::chrono::steady_clock::now() + trip.timeout) {}

  // Sets the time-outs of the next step on `request`.
  Error apply(HINTERNET request) const {
    int left = 0;
    if (trip_.timeout.count() > 0) {
      left = std::max(1, timeoutMs(std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline_ - std::chrono::steady_clock::now())));
    }
    auto bound = [left](int ms) { return left == 0 ? ms : (ms == 0 ? left : std::min(ms, left)); };
    const int connect = bound(timeoutMs(trip_.connectTimeout));
    const int receive = bound(timeoutMs(trip_.stallTimeout));
    DWORD headers = receive == 0 ? INFINITE : static_cast<DWORD>(receive);
    if (!WinHttpSetTimeouts(request, left, connect, receive, receive) ||
        !WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers,
                          sizeof headers)) {
      return winHttpError("WinHttpSetTimeouts", GetLastError());
    }
    return {};
  }

 private:
  const RoundTripRequest& trip_;
  std::chrono::steady_clock::time_point deadline_;
};

// A session, its connection and the request, for one GET.
struct OpenRequest {
  Internet session;
  Internet connection;
  Internet request;
  std::wstring host;
  bool secure = false;
};

Result<OpenRequest> openRequest(const RoundTripRequest& trip) {
  OpenRequest open;
  // WinHTTP takes a named proxy as host:port only; credentials in it would be taken for part
  // of the host name.
  std::wstring proxy = trip.proxy ? toWide(trip.proxy->hostPort()) : L"";
  open.session.reset(
      WinHttpOpen(L"Quillmoor-Launcher/1.0",
                  trip.proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                  trip.proxy ? proxy.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!open.session) return fail(winHttpError("WinHttpOpen", GetLastError()));

  std::wstring wideUrl = toWide(trip.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts)) {
    return fail(winHttpError("WinHttpCrackUrl", GetLastError()));
  }
  open.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  open.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  open.connection.reset(WinHttpConnect(open.session.get(), open.host.c_str(), parts.nPort, 0));
  if (!open.connection) return fail(winHttpError("WinHttpConnect", GetLastError()));
  open.request.reset(WinHttpOpenRequest(open.connection.get(), L"GET", path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        open.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!open.request) return fail(winHttpError("WinHttpOpenRequest", GetLastError()));
  return open;
}

// No redirects, HTTP/2 and gzip as asked. gzip is asked for by header, never with
// WINHTTP_OPTION_DECOMPRESSION (which Wine refuses anyway): the body is handed over as it comes,
// for the caller to decode within its bound.
Error setOptions(HINTERNET request, const RoundTripRequest& trip) {
  DWORD option = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &option, sizeof option)) {
    return winHttpError("WinHttpSetOption", GetLastError());
  }
  // Options that an older system (or Wine) refuses are simply not there.
  if (trip.offerHttp2) {
    option = WINHTTP_PROTOCOL_FLAG_HTTP2;
    WinHttpSetOption(request, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &option, sizeof option);
  }
  if (trip.gzip && !WinHttpAddRequestHeaders(request, L"Accept-Encoding: gzip",
                                             static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD)) {
    return winHttpError("WinHttpAddRequestHeaders", GetLastError());
  }
  return {};
}

// A failed send or receive; where the proxy is the one that cannot be reached, the kind says so.
RoundTripError sendFailure(const RoundTripRequest& trip, bool secure, std::string_view what,
                           DWORD err) {
  const std::string detail = std::string(what) + ", WinHTTP error " + std::to_string(err);
  if (trip.proxy && err == ERROR_WINHTTP_NAME_NOT_RESOLVED) {
    return {Error::make(detail), RoundTripError::Kind::kProxyNameNotResolved};
  }
  if (trip.proxy && err == ERROR_WINHTTP_CANNOT_CONNECT) {
    return {Error::make(detail), RoundTripError::Kind::kCannotConnectToProxy};
  }
  // Wine's WinHTTP does not read the proxy's answer to CONNECT and takes a refusal (a 407)
  // for the server's TLS handshake.
  if (trip.proxy && secure && err == ERROR_WINHTTP_SECURE_CHANNEL_ERROR) {
    return {Error::make(detail), RoundTripError::Kind::kTunnelOrTlsRefused};
  }
  return winHttpError(what, err);
}

// Answers the proxy's 407 on `request` after `answered` answers, as auth_challenge.h decides:
// true when an answer was given and the request goes again, false when the 407 is the answer,
// an error when the proxy wants the user's sign-in that its source does not earn.
Result<bool> signInToProxy(HINTERNET request, const ProxyServer& proxy, int answered) {
  DWORD supported = 0, first = 0, target = 0;
  if (httpSignInLoaded() || !WinHttpQueryAuthSchemes(request, &supported, &first, &target)) {
    return false;
  }
  const ProxyOffer offer = proxyOfferFrom(supported, target);
  const bool userSignIn = mayGiveUserSignIn(proxy.source, machineInDomain());
  const std::optional<ProxySignIn> answer =
      answerProxyChallenge(offer, proxy.credentials, userSignIn, answered);
  if (!answer) {
    // A 407 that only the withheld sign-in could answer is not shown as the proxy's refusal.
    if (!userSignIn && !proxy.credentials && answered == 0 && (offer.ntlm || offer.negotiate)) {
      return fail(userSignInWithheld(proxy));
    }
    return false;
  }
  const WinHttpSignIn call = winHttpSignIn(*answer);
  if (call.autologonPolicy) {
    DWORD policy = *call.autologonPolicy;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &policy, sizeof policy)) {
      return fail(winHttpError("WinHttpSetOption", GetLastError()));
    }
  }
  if (!WinHttpSetCredentials(request, call.target, call.scheme,
                             call.user ? call.user->c_str() : nullptr,
                             call.password ? call.password->c_str() : nullptr, nullptr)) {
    return fail(winHttpError("WinHttpSetCredentials", GetLastError()));
  }
  // The 407's own page (up to a bound) is read to its end, so that the answer goes on the same
  // connection, which an NTLM sign-in needs.
  char page[4096];
  DWORD n = 0;
  for (DWORD total = 0;
       total < 1024 * 1024 && WinHttpReadData(request, page, sizeof page, &n) && n > 0;
       total += n) {
  }
  return true;
}

// Sends the request and waits for the head of its answer, answering a proxy's 407 as the rule
// allows; the final answer's status goes to `status`.
RoundTripError sendRequest(HINTERNET request, const RoundTripRequest& trip, bool secure,
                           const Bounds& bounds, CertificateRecorder& certificates,
                           const RoundTripHandlers& handlers, DWORD& status) {
  for (int answered = 0;; ++answered) {
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0, certificates.context())) {
      DWORD err = GetLastError();
      if (std::vector<CertificateReason> reasons = certificates.reasons(); !reasons.empty()) {
        if (handlers.onCertificateRefused) handlers.onCertificateRefused(reasons);
        return Error::make("WinHTTP error " + std::to_string(err));
      }
      return sendFailure(trip, secure, "WinHttpSendRequest", err);
    }
    if (Error e = bounds.apply(request)) return e;
    if (!WinHttpReceiveResponse(request, nullptr)) {
      return sendFailure(trip, secure, "WinHttpReceiveResponse", GetLastError());
    }
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return winHttpError("WinHttpQueryHeaders", GetLastError());
    }
    if (status != HTTP_STATUS_PROXY_AUTH_REQ || !trip.proxy) return {};
    Result<bool> again = signInToProxy(request, *trip.proxy, answered);
    if (!again) return again.error();
    if (!*again) return {};
    if (Error e = bounds.apply(request)) return e;
  }
}

ResponseHead readHead(HINTERNET request, DWORD status, bool gzipAsked) {
  ResponseHead head;
  head.status = static_cast<int>(status);
  if (auto text = queryHeader(request, WINHTTP_QUERY_STATUS_TEXT)) head.reason = toUtf8(*text);
  if (auto location = queryHeader(request, WINHTTP_QUERY_LOCATION)) {
    head.location = toUtf8(*location);
  }
  auto encoding = queryHeader(request, WINHTTP_QUERY_CONTENT_ENCODING);
  head.gzipEncoded =
      gzipAsked && encoding && equalsIgnoreCase(trimSpace(toUtf8(*encoding)), "gzip");
  // Without an encoding the body's length is known, and a connection that closes early must
  // not pass for the end of the body.
  if (!encoding) {
    if (auto length = queryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH)) {
      head.length = std::wcstoull(length->c_str(), nullptr, 10);
    }
  }
  return head;
}

RoundTripError readBody(HINTERNET request, const RoundTripRequest& trip,
                        const RoundTripHandlers& handlers, std::optional<std::uint64_t> expected) {
  std::vector<char> buffer(256 * 1024);
  unsigned long long received = 0;
  for (;;) {
    DWORD n = 0;
    if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &n)) {
      DWORD err = GetLastError();
      // Wine's WinHTTP passes the socket's WSAETIMEDOUT through where Windows reports its own
      // time-out code; both mean the receive time-out ran out.
      if ((err == ERROR_WINHTTP_TIMEOUT || err == WSAETIMEDOUT) && trip.stallTimeout.count() > 0) {
        return {winHttpError("WinHttpReadData", err), RoundTripError::Kind::kStalled};
      }
      return winHttpError("WinHttpReadData", err);
    }
    if (n == 0) break;
    received += n;
    if (!handlers.onBody(buffer.data(), n)) return {};
  }
  if (expected && received < *expected) {
    return Error::make("the connection closed " + std::to_string(*expected - received) +
                       " bytes before the end of the body");
  }
  return {};
}

}  // namespace

RoundTripError roundTrip(const RoundTripRequest& trip, const RoundTripHandlers& handlers) {
  if (const Error& loaded = httpLibraryLoaded()) return loaded;
  Result<OpenRequest> open = openRequest(trip);
  if (!open) return open.error();
  HINTERNET request = open->request.get();
  if (Error e = setOptions(request, trip)) return e;
  const Bounds bounds(trip);
  if (Error e = bounds.apply(request)) return e;
  CertificateRecorder certificates(toUtf8(open->host));
  if (open->secure) certificates.install(request);
  DWORD status = 0;
  if (RoundTripError e =
          sendRequest(request, trip, open->secure, bounds, certificates, handlers, status)) {
    return e;
  }
  const ResponseHead head = readHead(request, status, trip.gzip);
  if (!handlers.onHead(head)) return {};
  return readBody(request, trip, handlers, head.length);
}

// A system DLL maps in a moment: it is loaded at once, on the calling thread.
void preloadHttpClient() { static_cast<void>(httpLibraryLoaded()); }

Error httpClientStatus() { return httpLibraryLoaded(); }

std::optional<Error> httpClientStatusIfLoaded() { return httpLibraryLoaded(); }

}  // namespace qm::platform
