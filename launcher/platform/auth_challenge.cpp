// The answer to a proxy's 407, decided here for both builds; each round trip carries it out.
#include "launcher/platform/auth_challenge.h"

namespace qm::platform {

std::optional<ProxySignIn> answerProxyChallenge(const ProxyOffer& offered,
                                                const std::optional<ProxyCredentials>& credentials,
                                                bool userSignIn, int answered) {
  if (answered > 0) return std::nullopt;
  // Credentials in a URL mean Basic; they are never handed to another scheme, nor the
  // user's own sign-in given in their place.
  if (credentials) {
    if (!offered.basic) return std::nullopt;
    return ProxySignIn{ProxyScheme::kBasic, credentials};
  }
  if (!userSignIn) return std::nullopt;
  if (offered.negotiate) return ProxySignIn{ProxyScheme::kNegotiate, std::nullopt};
  if (offered.ntlm) return ProxySignIn{ProxyScheme::kNtlm, std::nullopt};
  return std::nullopt;
}

bool mayGiveUserSignIn(ProxySource source, bool domainMember) {
  switch (source) {
    case ProxySource::kVariable:
    case ProxySource::kFixedSetting:
    case ProxySource::kNamedScript:
      return true;
    case ProxySource::kDetectedScript:
      return domainMember;
  }
  return false;
}

Error userSignInWithheld(const ProxyServer& proxy) {
  return Error::make("the proxy " + proxy.hostPort() +
                     ", found by automatic detection, asks for the Windows sign-in, which is not "
                     "given to an automatically detected proxy outside a domain");
}

}  // namespace qm::platform
