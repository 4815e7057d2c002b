// WinHTTP's functions, loaded from the system folder once, and its failures in words.
#include "launcher/platform/win32/http_library.h"

#include "launcher/platform/win32/os_error.h"
#include "launcher/platform/win32/system_library.h"

namespace qm::platform {

// The loaders below fill these pointers, and until then they are null, so a call before the
// matching loader has returned an empty error goes through a null pointer. decltype only takes the
// type of the function that winhttp.h declares, which needs no import of winhttp.dll. Inside this
// namespace the variable hides the global function of the same name.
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
// This pointer and those after it stay out of loadWinHttp(), so a winhttp.dll that lacks one of
// them does not fail the requests that never use it.
decltype(&::WinHttpQueryAuthSchemes) WinHttpQueryAuthSchemes = nullptr;
decltype(&::WinHttpSetCredentials) WinHttpSetCredentials = nullptr;
decltype(&::WinHttpGetIEProxyConfigForCurrentUser) WinHttpGetIEProxyConfigForCurrentUser = nullptr;
decltype(&::WinHttpGetProxyForUrl) WinHttpGetProxyForUrl = nullptr;
decltype(&::WinHttpCreateProxyResolver) WinHttpCreateProxyResolver = nullptr;
decltype(&::WinHttpGetProxyForUrlEx) WinHttpGetProxyForUrlEx = nullptr;
decltype(&::WinHttpGetProxyResult) WinHttpGetProxyResult = nullptr;
decltype(&::WinHttpFreeProxyResult) WinHttpFreeProxyResult = nullptr;

namespace {

// Binds the functions that a plain request needs. The binder is asked for its error once, after
// the last name, so callers must go by the returned error and not by whether a single pointer is
// set.
Error loadWinHttp() {
  const Result<SystemLibrary>& lib = winhttpLibrary();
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

// The WinHTTP failures a download meets, in words; the system's own texts for them live in
// winhttp.dll's message table, which not every system (Wine) carries.
std::string_view winHttpReason(DWORD code) {
  // The texts are literals, so the returned view stays valid for as long as the program runs.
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
    case ERROR_WINHTTP_AUTODETECTION_FAILED:
      return "no proxy script was found on the network";
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
      return "the proxy script could not be downloaded";
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
      return "the proxy script could not be run";
    // The empty view tells winHttpError() that there are no words for this code and that it must
    // choose another form.
    default:
      return {};
  }
}

}  // namespace

// The static local runs the load on the first call and keeps its outcome, a failure included: a
// later call returns the same error and does not try again.
const Error& httpLibraryLoaded() {
  static const Error loaded = loadWinHttp();
  return loaded;
}

const Error& httpSignInLoaded() {
  static const Error loaded = [] {
    // An Error tests true when it holds a failure. Asking for the base first also makes sure that
    // winhttpLibrary() holds a library, which the next line dereferences without a check of its
    // own.
    if (const Error& base = httpLibraryLoaded()) return base;
    FunctionBinder binder(*winhttpLibrary());
    binder.bind(WinHttpQueryAuthSchemes, "WinHttpQueryAuthSchemes");
    binder.bind(WinHttpSetCredentials, "WinHttpSetCredentials");
    return binder.error();
  }();
  return loaded;
}

const Error& httpProxySettingsLoaded() {
  static const Error loaded = [] {
    // The base functions come first here too, and their failure is passed on unchanged.
    if (const Error& base = httpLibraryLoaded()) return base;
    FunctionBinder binder(*winhttpLibrary());
    binder.bind(WinHttpGetIEProxyConfigForCurrentUser, "WinHttpGetIEProxyConfigForCurrentUser");
    binder.bind(WinHttpGetProxyForUrl, "WinHttpGetProxyForUrl");
    return binder.error();
  }();
  return loaded;
}

const Error& httpResolverLoaded() {
  static const Error loaded = [] {
    // This goes through httpProxySettingsLoaded(), which goes through httpLibraryLoaded(), so an
    // empty error here means that the functions of all three can be called. A failure to bind the
    // names below leaves the results of those two as they were, so WinHttpGetProxyForUrl stays
    // usable without the resolver.
    if (const Error& base = httpProxySettingsLoaded()) return base;
    FunctionBinder binder(*winhttpLibrary());
    binder.bind(WinHttpCreateProxyResolver, "WinHttpCreateProxyResolver");
    binder.bind(WinHttpGetProxyForUrlEx, "WinHttpGetProxyForUrlEx");
    binder.bind(WinHttpGetProxyResult, "WinHttpGetProxyResult");
    binder.bind(WinHttpFreeProxyResult, "WinHttpFreeProxyResult");
    return binder.error();
  }();
  return loaded;
}

Error winHttpError(std::string_view what, DWORD code) {
  std::string_view reason = winHttpReason(code);
  if (reason.empty()) {
    // Codes outside WinHTTP's own range come from the system, such as 5 for access denied, and
    // osError() words them. A code inside the range but without words here, such as 12156, is
    // given as its bare number after the call's name.
    if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST) return osError(what, "", code);
    return Error::make(std::string(what) + ": WinHTTP error " + std::to_string(code));
  }
  // For example, code 12002 from WinHttpSendRequest becomes "timed out (WinHttpSendRequest,
  // WinHTTP error 12002)".
  return Error::make(std::string(reason) + " (" + std::string(what) + ", WinHTTP error " +
                     std::to_string(code) + ")");
}

std::optional<std::wstring> queryHeader(HINTERNET request, DWORD info) {
  DWORD size = 0;
  // With no buffer this call is meant to fail: it stores the needed size in bytes, the terminator
  // included. A header that the answer lacks fails with another code and ends as nothing.
  WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  // The size is in bytes and the string counts wchar_t. For the value "Basic" the first call asks
  // for 12 bytes, so the string gets 12 / 2 + 1 = 7 characters.
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  // On success the size no longer counts the terminator: "Basic" gives 10 bytes, and the string is
  // cut to 5 characters. An empty header value ends as an empty string, which differs from
  // nothing.
  value.resize(size / sizeof(wchar_t));
  return value;
}

}  // namespace qm::platform
