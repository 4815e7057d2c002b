// A proxy's 407 in WinHTTP's terms: the schemes it offers, and what the round trip hands
// WinHTTP to answer it.
#pragma once

#include <windows.h>
// winhttp.h needs the Windows types first.
#include <winhttp.h>

#include <optional>
#include <string>

#include "launcher/platform/auth_challenge.h"

namespace qm::platform {

/// The schemes of WinHttpQueryAuthSchemes that the launcher answers; none unless `target` is
/// the proxy.
ProxyOffer proxyOfferFrom(DWORD supportedSchemes, DWORD target);

/// The arguments of WinHttpSetCredentials, and the option set before it, for one answer.
struct WinHttpSignIn {
  DWORD target = WINHTTP_AUTH_TARGET_PROXY;
  DWORD scheme = 0;
  /// Nothing: a null name and password, the logged-on user's own sign-in.
  std::optional<std::wstring> user;
  std::optional<std::wstring> password;
  /// The WINHTTP_OPTION_AUTOLOGON_POLICY to set on the request first, where one is needed.
  std::optional<DWORD> autologonPolicy;
};

/// What to hand WinHTTP for `answer`.
WinHttpSignIn winHttpSignIn(const ProxySignIn& answer);

}  // namespace qm::platform
