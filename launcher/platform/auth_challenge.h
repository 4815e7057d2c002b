// What to answer a proxy's demand to sign in (407) with: the schemes it offers, the
// credentials at hand and the answers already given decide it.
#pragma once

#include <optional>

#include "launcher/platform/round_trip.h"

namespace qm::platform {

/// A way of signing in to a proxy.
enum class ProxyScheme { kBasic, kNtlm, kNegotiate };

/// The schemes a proxy's 407 offers that the launcher can answer.
struct ProxyOffer {
  bool basic = false;
  bool ntlm = false;
  bool negotiate = false;
};

/// How to answer one 407.
struct ProxySignIn {
  ProxyScheme scheme = ProxyScheme::kBasic;
  /// The proxy URL's credentials, or nothing to sign in as the logged-on user, whose own
  /// sign-in the system gives without a name or password.
  std::optional<ProxyCredentials> credentials;
};

/// The answer to a 407 after `answered` answers to this request's proxy, or nothing when the
/// 407 is the request's answer: a proxy URL's credentials sign in with Basic; without them the
/// logged-on user signs in with Negotiate, else NTLM, where `userSignIn` says the system can;
/// each request answers once only, so a refused sign-in ends in the 407.
std::optional<ProxySignIn> answerProxyChallenge(const ProxyOffer& offered,
                                                const std::optional<ProxyCredentials>& credentials,
                                                bool userSignIn, int answered);

}  // namespace qm::platform
