// A proxy's 407 in WinHTTP's terms.
#include "launcher/platform/win32/proxy_sign_in.h"

#include "launcher/platform/win32/wide.h"

namespace qm::platform {

ProxyOffer proxyOfferFrom(DWORD supportedSchemes, DWORD target) {
  if (target != WINHTTP_AUTH_TARGET_PROXY) return {};
  return ProxyOffer{.basic = (supportedSchemes & WINHTTP_AUTH_SCHEME_BASIC) != 0,
                    .ntlm = (supportedSchemes & WINHTTP_AUTH_SCHEME_NTLM) != 0,
                    .negotiate = (supportedSchemes & WINHTTP_AUTH_SCHEME_NEGOTIATE) != 0};
}

WinHttpSignIn winHttpSignIn(const ProxySignIn& answer) {
  WinHttpSignIn out;
  switch (answer.scheme) {
    case ProxyScheme::kBasic:
      out.scheme = WINHTTP_AUTH_SCHEME_BASIC;
      break;
    case ProxyScheme::kNtlm:
      out.scheme = WINHTTP_AUTH_SCHEME_NTLM;
      break;
    case ProxyScheme::kNegotiate:
      out.scheme = WINHTTP_AUTH_SCHEME_NEGOTIATE;
      break;
  }
  if (answer.credentials) {
    out.user = toWide(answer.credentials->user);
    out.password = toWide(answer.credentials->password);
  } else {
    // The default policy gives the user's sign-in to intranet hosts only, which a proxy
    // rarely counts as; it is lowered on this request only, after its proxy asked, and
    // WinHTTP answers a server's 401 only when told to, which the round trip never does.
    out.autologonPolicy = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
  }
  return out;
}

}  // namespace qm::platform
