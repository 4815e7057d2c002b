// The HTTP round trip on Windows: WinHTTP, loaded from the system folder at run time, with
// crypt32 for the facts of a refused certificate.
#include "launcher/platform/round_trip.h"

#include <windows.h>
// winhttp.h and wincrypt.h need the Windows types first.
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/base/text.h"
#include "launcher/platform/auth_challenge.h"
#include "launcher/platform/certificate_text.h"
#include "launcher/platform/win32/os_error.h"
#include "launcher/platform/win32/proxy_sign_in.h"
#include "launcher/platform/win32/system_library.h"
#include "launcher/platform/win32/wide.h"

namespace qm::platform {

namespace {

// The functions of winhttp.dll used here, under their own names so that the calls read as
// usual, filled once by loadWinHttp().
decltype(&::WinHttpAddRequestHeaders) WinHttpAddRequestHeaders = nullptr;
decltype(&::WinHttpCloseHandle) WinHttpCloseHandle = nullptr;
decltype(&::WinHttpConnect) WinHttpConnect = nullptr;
decltype(&::WinHttpCrackUrl) WinHttpCrackUrl = nullptr;
decltype(&::WinHttpOpen) WinHttpOpen = nullptr;
decltype(&::WinHttpOpenRequest) WinHttpOpenRequest = nullptr;
decltype(&::WinHttpQueryHeaders) WinHttpQueryHeaders = nullptr;
decltype(&::WinHttpQueryOption) WinHttpQueryOption = nullptr;
decltype(&::WinHttpReadData) WinHttpReadData = nullptr;
decltype(&::WinHttpReceiveResponse) WinHttpReceiveResponse = nullptr;
decltype(&::WinHttpSendRequest) WinHttpSendRequest = nullptr;
decltype(&::WinHttpSetOption) WinHttpSetOption = nullptr;
decltype(&::WinHttpSetStatusCallback) WinHttpSetStatusCallback = nullptr;
decltype(&::WinHttpSetTimeouts) WinHttpSetTimeouts = nullptr;

Error loadWinHttp() {
  Result<SystemLibrary> lib = SystemLibrary::open("winhttp.dll");
  if (!lib) return lib.error();
  FunctionBinder binder(*lib);
  binder.bind(WinHttpAddRequestHeaders, "WinHttpAddRequestHeaders");
  binder.bind(WinHttpCloseHandle, "WinHttpCloseHandle");
  binder.bind(WinHttpConnect, "WinHttpConnect");
  binder.bind(WinHttpCrackUrl, "WinHttpCrackUrl");
  binder.bind(WinHttpOpen, "WinHttpOpen");
  binder.bind(WinHttpOpenRequest, "WinHttpOpenRequest");
  binder.bind(WinHttpQueryHeaders, "WinHttpQueryHeaders");
  binder.bind(WinHttpQueryOption, "WinHttpQueryOption");
  binder.bind(WinHttpReadData, "WinHttpReadData");
  binder.bind(WinHttpReceiveResponse, "WinHttpReceiveResponse");
  binder.bind(WinHttpSendRequest, "WinHttpSendRequest");
  binder.bind(WinHttpSetOption, "WinHttpSetOption");
  binder.bind(WinHttpSetStatusCallback, "WinHttpSetStatusCallback");
  binder.bind(WinHttpSetTimeouts, "WinHttpSetTimeouts");
  return binder.error();
}

// Loaded once, by the first thread that asks; others asking meanwhile wait for it.
const Error& winHttpStatus() {
  static const Error loaded = loadWinHttp();
  return loaded;
}

// The functions that answer a proxy's 407, looked up when a proxy first asks: a start
// without one never does.
decltype(&::WinHttpQueryAuthSchemes) WinHttpQueryAuthSchemes = nullptr;
decltype(&::WinHttpSetCredentials) WinHttpSetCredentials = nullptr;

bool signInLoaded() {
  static const bool loaded = [] {
    Result<SystemLibrary> lib = SystemLibrary::open("winhttp.dll");
    if (!lib) return false;
    FunctionBinder binder(*lib);
    binder.bind(WinHttpQueryAuthSchemes, "WinHttpQueryAuthSchemes");
    binder.bind(WinHttpSetCredentials, "WinHttpSetCredentials");
    return !binder.error();
  }();
  return loaded;
}

struct InternetCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// The WinHTTP failures a download meets, in words; the system's own texts for them live in
// winhttp.dll's message table, which not every system (Wine) carries.
std::string_view winHttpReason(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset or closed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer is not valid HTTP";
    case ERROR_WINHTTP_INVALID_URL:
      return "the URL is not valid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "the URL's scheme is not supported";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "the secure connection failed";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "the server's certificate is not issued by a trusted authority";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "the server's certificate is for another host name";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "the server's certificate has expired";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "the secure connection could not be set up; the server's certificate may be "
             "untrusted, expired or for another host name";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return "the server asks for a client certificate";
    default:
      return {};
  }
}

Error winHttpError(std::string_view what, DWORD code) {
  std::string_view reason = winHttpReason(code);
  if (reason.empty()) {
    if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST) return winError(what, "", code);
    return Error::make(std::string(what) + ": WinHTTP error " + std::to_string(code));
  }
  return Error::make(std::string(reason) + " (" + std::string(what) + ", WinHTTP error " +
                     std::to_string(code) + ")");
}

std::optional<std::wstring> queryHeader(HINTERNET request, DWORD info) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

// WinHTTP tells why a certificate was refused only through the status callback.
void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context != 0 && info != nullptr &&
      length >= sizeof(DWORD)) {
    *reinterpret_cast<DWORD*>(context) |= *static_cast<DWORD*>(info);
  }
}

// The functions of crypt32.dll that read a refused certificate, filled by crypt32Loaded().
decltype(&::CertFindExtension) CertFindExtension = nullptr;
decltype(&::CertFreeCertificateContext) CertFreeCertificateContext = nullptr;
decltype(&::CertGetNameStringW) CertGetNameStringW = nullptr;
decltype(&::CryptDecodeObjectEx) CryptDecodeObjectEx = nullptr;

// crypt32.dll is loaded only when a certificate was refused; without it the reasons stay
// those of the status flags.
bool crypt32Loaded() {
  static const bool loaded = [] {
    Result<SystemLibrary> lib = SystemLibrary::open("crypt32.dll");
    if (!lib) return false;
    FunctionBinder binder(*lib);
    binder.bind(CertFindExtension, "CertFindExtension");
    binder.bind(CertFreeCertificateContext, "CertFreeCertificateContext");
    binder.bind(CertGetNameStringW, "CertGetNameStringW");
    binder.bind(CryptDecodeObjectEx, "CryptDecodeObjectEx");
    return !binder.error();
  }();
  return loaded;
}

struct CertificateFree {
  void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// The server's certificate, which the request keeps after refusing it; nothing where the
// system does not hand it out.
Certificate serverCertificate(HINTERNET request) {
  if (!crypt32Loaded()) return nullptr;
  PCCERT_CONTEXT context = nullptr;
  DWORD size = sizeof context;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &context, &size)) {
    return nullptr;
  }
  return Certificate(context);
}

// The common name of the certificate's subject, or with CERT_NAME_ISSUER_FLAG of its issuer.
std::string commonName(PCCERT_CONTEXT c, DWORD flags) {
  wchar_t name[256];
  DWORD n = CertGetNameStringW(c, CERT_NAME_ATTR_TYPE, flags, const_cast<char*>(szOID_COMMON_NAME),
                               name, 256);
  return n > 1 ? toUtf8(std::wstring_view(name, n - 1)) : std::string();
}

// The host names and IPv4 addresses of the subject alternative names, else the common name.
std::vector<std::string> certificateHosts(PCCERT_CONTEXT c) {
  std::vector<std::string> names;
  const CERT_INFO& info = *c->pCertInfo;
  PCERT_EXTENSION extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension);
  CERT_ALT_NAME_INFO* alternatives = nullptr;
  DWORD size = 0;
  if (extension != nullptr &&
      CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                          extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &alternatives,
                          &size)) {
    std::unique_ptr<CERT_ALT_NAME_INFO, LocalFreer> owned(alternatives);
    for (DWORD i = 0; i < alternatives->cAltEntry; ++i) {
      const CERT_ALT_NAME_ENTRY& entry = alternatives->rgAltEntry[i];
      if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
        names.push_back(toUtf8(entry.pwszDNSName));
      } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == 4) {
        const BYTE* a = entry.IPAddress.pbData;
        names.push_back(std::to_string(a[0]) + "." + std::to_string(a[1]) + "." +
                        std::to_string(a[2]) + "." + std::to_string(a[3]));
      }
    }
  }
  if (names.empty()) {
    if (std::string common = commonName(c, 0); !common.empty()) names.push_back(common);
  }
  return names;
}

// A FILETIME (100 ns units since 1601) on the system clock.
std::chrono::sys_seconds timeOf(const FILETIME& time) {
  const unsigned long long ticks =
      (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  constexpr long long kUnixEpoch = 11644473600LL;
  return std::chrono::sys_seconds{
      std::chrono::seconds{static_cast<long long>(ticks / 10000000ULL) - kUnixEpoch}};
}

static_assert(secure_failure::kInvalidCertificate == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT);
static_assert(secure_failure::kRevoked == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED);
static_assert(secure_failure::kUntrustedIssuer == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
static_assert(secure_failure::kOtherHost == WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID);
static_assert(secure_failure::kDates == WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID);
static_assert(secure_failure::kWrongUsage == WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE);

// Why the status callback's flags refused the certificate, with its facts where the request
// still has it.
std::vector<CertificateReason> certificateReasons(DWORD flags, HINTERNET request,
                                                  const std::string& host) {
  if (flags == 0) return {};
  std::optional<CertificateFacts> facts;
  if (const Certificate certificate = serverCertificate(request)) {
    const CERT_INFO& info = *certificate->pCertInfo;
    facts = CertificateFacts{.issuer = commonName(certificate.get(), CERT_NAME_ISSUER_FLAG),
                             .names = certificateHosts(certificate.get()),
                             .notBefore = timeOf(info.NotBefore),
                             .notAfter = timeOf(info.NotAfter)};
  }
  return secureFailureReasons(
      flags, facts, host,
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

int timeoutMs(std::chrono::milliseconds d) {
  return d.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(d.count(), 0x7FFFFFFF));
}

}  // namespace

RoundTripError roundTrip(const RoundTripRequest& trip, const RoundTripHandlers& handlers) {
  if (const Error& loaded = winHttpStatus()) return loaded;
  // WinHTTP takes a named proxy as host:port only; credentials in it would be taken for part
  // of the host name.
  std::wstring proxy = trip.proxy ? toWide(trip.proxy->hostPort()) : L"";
  Internet session(
      WinHttpOpen(L"Quillmoor-Launcher/1.0",
                  trip.proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                  trip.proxy ? proxy.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return winHttpError("WinHttpOpen", GetLastError());

  std::wstring wideUrl = toWide(trip.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts)) {
    return winHttpError("WinHttpCrackUrl", GetLastError());
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return winHttpError("WinHttpConnect", GetLastError());
  Internet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return winHttpError("WinHttpOpenRequest", GetLastError());

  DWORD option = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &option, sizeof option)) {
    return winHttpError("WinHttpSetOption", GetLastError());
  }
  // Options that an older system (or Wine) refuses are simply not there.
  if (trip.offerHttp2) {
    option = WINHTTP_PROTOCOL_FLAG_HTTP2;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &option, sizeof option);
  }
  // Where WinHTTP will not decode (Wine), gzip is asked for by header and the body handed over
  // as it comes, for the caller to decode.
  bool decodeOurselves = false;
  if (trip.gzip) {
    option = WINHTTP_DECOMPRESSION_FLAG_GZIP;
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DECOMPRESSION, &option, sizeof option)) {
      decodeOurselves = true;
      if (!WinHttpAddRequestHeaders(request.get(), L"Accept-Encoding: gzip", static_cast<DWORD>(-1),
                                    WINHTTP_ADDREQ_FLAG_ADD)) {
        return winHttpError("WinHttpAddRequestHeaders", GetLastError());
      }
    }
  }

  // WinHTTP has no bound for a whole request, so each step gets the time that is left; each
  // wait for data is bounded by the stall bound too. Waiting for the headers has a time-out of
  // its own besides the one for each receive. 0 means no bound in both.
  const auto deadline = std::chrono::steady_clock::now() + trip.timeout;
  auto setTimeouts = [&]() -> Error {
    int left = 0;
    if (trip.timeout.count() > 0) {
      left = std::max(1, timeoutMs(std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - std::chrono::steady_clock::now())));
    }
    auto bound = [left](int ms) { return left == 0 ? ms : (ms == 0 ? left : std::min(ms, left)); };
    const int connect = bound(timeoutMs(trip.connectTimeout));
    const int receive = bound(timeoutMs(trip.stallTimeout));
    DWORD headers = receive == 0 ? INFINITE : static_cast<DWORD>(receive);
    if (!WinHttpSetTimeouts(request.get(), left, connect, receive, receive) ||
        !WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers,
                          sizeof headers)) {
      return winHttpError("WinHttpSetTimeouts", GetLastError());
    }
    return {};
  };
  if (Error e = setTimeouts()) return e;

  DWORD secureFailure = 0;
  if (secure) {
    WinHttpSetStatusCallback(request.get(), onStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
  }
  // Where the proxy is the one that cannot be reached, the kind says so.
  auto failure = [&](std::string_view what, DWORD err) -> RoundTripError {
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
  };
  DWORD status = 0;
  for (int answered = 0;; ++answered) {
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0,
                            reinterpret_cast<DWORD_PTR>(&secureFailure))) {
      DWORD err = GetLastError();
      if (std::vector<CertificateReason> reasons =
              certificateReasons(secureFailure, request.get(), toUtf8(host));
          !reasons.empty()) {
        if (handlers.onCertificateRefused) handlers.onCertificateRefused(reasons);
        return Error::make("WinHTTP error " + std::to_string(err));
      }
      return failure("WinHttpSendRequest", err);
    }
    if (Error e = setTimeouts()) return e;
    if (!WinHttpReceiveResponse(request.get(), nullptr)) {
      return failure("WinHttpReceiveResponse", GetLastError());
    }
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return winHttpError("WinHttpQueryHeaders", GetLastError());
    }
    if (status != HTTP_STATUS_PROXY_AUTH_REQ || !trip.proxy) break;
    // A 407 that the proxy's offer, the URL's credentials and the answers given so far leave
    // unanswered is the answer.
    DWORD supported = 0, first = 0, target = 0;
    if (!signInLoaded() || !WinHttpQueryAuthSchemes(request.get(), &supported, &first, &target)) {
      break;
    }
    const std::optional<ProxySignIn> answer = answerProxyChallenge(
        proxyOfferFrom(supported, target), trip.proxy->credentials, true, answered);
    if (!answer) break;
    const WinHttpSignIn call = winHttpSignIn(*answer);
    if (call.autologonPolicy) {
      DWORD policy = *call.autologonPolicy;
      if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &policy,
                            sizeof policy)) {
        return winHttpError("WinHttpSetOption", GetLastError());
      }
    }
    if (!WinHttpSetCredentials(request.get(), call.target, call.scheme,
                               call.user ? call.user->c_str() : nullptr,
                               call.password ? call.password->c_str() : nullptr, nullptr)) {
      return winHttpError("WinHttpSetCredentials", GetLastError());
    }
    // The 407's own page (up to a bound) is read to its end, so that the answer goes on the same
    // connection, which an NTLM sign-in needs.
    char page[4096];
    DWORD n = 0;
    for (DWORD total = 0;
         total < 1024 * 1024 && WinHttpReadData(request.get(), page, sizeof page, &n) && n > 0;
         total += n) {
    }
    if (Error e = setTimeouts()) return e;
  }

  ResponseHead head;
  head.status = static_cast<int>(status);
  if (auto text = queryHeader(request.get(), WINHTTP_QUERY_STATUS_TEXT))
    head.reason = toUtf8(*text);
  if (auto location = queryHeader(request.get(), WINHTTP_QUERY_LOCATION)) {
    head.location = toUtf8(*location);
  }
  auto encoding = queryHeader(request.get(), WINHTTP_QUERY_CONTENT_ENCODING);
  head.gzipEncoded =
      decodeOurselves && encoding && equalsIgnoreCase(trimSpace(toUtf8(*encoding)), "gzip");
  // Without an encoding the body's length is known, and a connection that closes early must
  // not pass for the end of the body.
  std::optional<unsigned long long> expected;
  if (!encoding) {
    if (auto length = queryHeader(request.get(), WINHTTP_QUERY_CONTENT_LENGTH)) {
      expected = std::wcstoull(length->c_str(), nullptr, 10);
    }
  }
  head.length = expected;

  if (!handlers.onHead(head)) return {};

  std::vector<char> buffer(256 * 1024);
  unsigned long long received = 0;
  for (;;) {
    DWORD n = 0;
    if (!WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n)) {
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

// A system DLL maps in a moment: it is loaded at once, on the calling thread.
void preloadHttpClient() { static_cast<void>(winHttpStatus()); }

Error httpClientStatus() { return winHttpStatus(); }

std::optional<Error> httpClientStatusIfLoaded() { return winHttpStatus(); }

}  // namespace qm::platform
