// WinHTTP's functions, loaded from the system folder at run time, and the helpers of the round
// trip's calls to them. The functions are variables under their own names, so that the calls
// read as usual and the unit tests can stand in for the calls that would reach the network.
#pragma once

#include <windows.h>
// winhttp.h needs the Windows types first.
#include <winhttp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/base/error.h"

namespace qm::platform {

extern decltype(&::WinHttpAddRequestHeaders) WinHttpAddRequestHeaders;
extern decltype(&::WinHttpCloseHandle) WinHttpCloseHandle;
extern decltype(&::WinHttpConnect) WinHttpConnect;
extern decltype(&::WinHttpCrackUrl) WinHttpCrackUrl;
extern decltype(&::WinHttpOpen) WinHttpOpen;
extern decltype(&::WinHttpOpenRequest) WinHttpOpenRequest;
extern decltype(&::WinHttpQueryHeaders) WinHttpQueryHeaders;
extern decltype(&::WinHttpQueryOption) WinHttpQueryOption;
extern decltype(&::WinHttpReadData) WinHttpReadData;
extern decltype(&::WinHttpReceiveResponse) WinHttpReceiveResponse;
extern decltype(&::WinHttpSendRequest) WinHttpSendRequest;
extern decltype(&::WinHttpSetOption) WinHttpSetOption;
extern decltype(&::WinHttpSetStatusCallback) WinHttpSetStatusCallback;
extern decltype(&::WinHttpSetTimeouts) WinHttpSetTimeouts;
/// Only for a proxy's 407, filled by httpSignInLoaded().
extern decltype(&::WinHttpQueryAuthSchemes) WinHttpQueryAuthSchemes;
extern decltype(&::WinHttpSetCredentials) WinHttpSetCredentials;
/// Only for the user's proxy settings, filled by httpProxySettingsLoaded().
extern decltype(&::WinHttpGetIEProxyConfigForCurrentUser) WinHttpGetIEProxyConfigForCurrentUser;
extern decltype(&::WinHttpGetProxyForUrl) WinHttpGetProxyForUrl;
/// Only for the asynchronous proxy lookup (Windows 8 and later), filled by
/// httpResolverLoaded().
extern decltype(&::WinHttpCreateProxyResolver) WinHttpCreateProxyResolver;
extern decltype(&::WinHttpGetProxyForUrlEx) WinHttpGetProxyForUrlEx;
extern decltype(&::WinHttpGetProxyResult) WinHttpGetProxyResult;
extern decltype(&::WinHttpFreeProxyResult) WinHttpFreeProxyResult;

/// Loads winhttp.dll and fills the functions above but the sign-in, proxy-settings and resolver
/// ones, once, by the first thread that asks; others asking meanwhile wait. Empty when they can
/// be called.
const Error& httpLibraryLoaded();

/// Fills WinHttpQueryAuthSchemes and WinHttpSetCredentials, once, when a proxy first asks for
/// a sign-in: a start without one never looks them up. Empty when they can be called.
const Error& httpSignInLoaded();

/// Fills WinHttpGetIEProxyConfigForCurrentUser and WinHttpGetProxyForUrl, once, when a request
/// first needs the user's proxy settings. Empty when they can be called.
const Error& httpProxySettingsLoaded();

/// Fills the functions of the asynchronous proxy lookup, once, after httpProxySettingsLoaded().
/// An error where winhttp.dll has none of them (before Windows 8).
const Error& httpResolverLoaded();

struct InternetCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
/// A WinHTTP handle (session, connection or request), closed when it goes away.
using Internet = std::unique_ptr<void, InternetCloser>;

/// An error for a failed WinHTTP call `what`: the failure in words, with the call and its
/// code; the system's message for a code that is not WinHTTP's own.
Error winHttpError(std::string_view what, DWORD code);

/// The header `info` (a WINHTTP_QUERY_ value) of the request's answer, or nothing.
std::optional<std::wstring> queryHeader(HINTERNET request, DWORD info);

}  // namespace qm::platform
