// What to answer a proxy's demand to sign in (407) with: the schemes it offers, the
// credentials at hand and the answers already given decide it.
#pragma once

#include <optional>

#include "launcher/base/error.h"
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

/// Whether the logged-on user's own sign-in may answer a proxy from `source`: always one that the
/// user's own setup names; one that automatic detection found only on a machine that belongs to
/// a domain (`domainMember`), where WPAD is its administrator's. Elsewhere whoever answers first
/// on the network names that proxy, and would be handed the user's sign-in.
bool mayGiveUserSignIn(ProxySource source, bool domainMember);

/// The error that ends a request whose `proxy`, found by automatic detection, asks for the
/// user's sign-in that mayGiveUserSignIn withholds.
Error userSignInWithheld(const ProxyServer& proxy);

}  // namespace qm::platform
