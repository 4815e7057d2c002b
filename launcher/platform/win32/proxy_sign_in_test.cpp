// Tests of what the round trip hands WinHTTP for a proxy's 407.
#include "launcher/platform/win32/proxy_sign_in.h"

#include <gtest/gtest.h>

namespace qm::platform {
namespace {

// The offer is built from single bits of the mask, and a target other than the proxy empties it
// whatever the mask holds.
TEST(ProxyOfferFromTest, ReadsTheProxysSchemesOnly) {
  // Digest is in the mask although ProxyOffer gets no flag for it: an extra bit must not disturb
  // the other three.
  const DWORD all = WINHTTP_AUTH_SCHEME_BASIC | WINHTTP_AUTH_SCHEME_NTLM |
                    WINHTTP_AUTH_SCHEME_NEGOTIATE | WINHTTP_AUTH_SCHEME_DIGEST;
  ProxyOffer offer = proxyOfferFrom(all, WINHTTP_AUTH_TARGET_PROXY);
  EXPECT_TRUE(offer.basic && offer.ntlm && offer.negotiate);
  offer = proxyOfferFrom(WINHTTP_AUTH_SCHEME_NTLM, WINHTTP_AUTH_TARGET_PROXY);
  EXPECT_TRUE(!offer.basic && offer.ntlm && !offer.negotiate);
  // The mask is the same as in the first call, so only the target can account for the empty offer.
  offer = proxyOfferFrom(all, WINHTTP_AUTH_TARGET_SERVER);
  EXPECT_TRUE(!offer.basic && !offer.ntlm && !offer.negotiate);
}

// The whole 407 path short of the network: a proxy that offers Negotiate and NTLM, no
// credentials in its URL.
TEST(WinHttpSignInTest, SignsInAsTheUserOnceWithNullCredentials) {
  const ProxyOffer offer = proxyOfferFrom(WINHTTP_AUTH_SCHEME_NTLM | WINHTTP_AUTH_SCHEME_NEGOTIATE,
                                          WINHTTP_AUTH_TARGET_PROXY);
  // The arguments after the offer are no credentials, the user's sign-in allowed, and no answers
  // given so far.
  std::optional<ProxySignIn> answer = answerProxyChallenge(offer, std::nullopt, true, 0);
  ASSERT_TRUE(answer);
  const WinHttpSignIn call = winHttpSignIn(*answer);
  EXPECT_EQ(call.target, static_cast<DWORD>(WINHTTP_AUTH_TARGET_PROXY));
  EXPECT_EQ(call.scheme, static_cast<DWORD>(WINHTTP_AUTH_SCHEME_NEGOTIATE));
  EXPECT_FALSE(call.user);
  EXPECT_FALSE(call.password);
  EXPECT_EQ(call.autologonPolicy, static_cast<DWORD>(WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW));
  // NTLM is passed in directly, because the offer above leads to Negotiate and would never reach
  // this case.
  EXPECT_EQ(winHttpSignIn({ProxyScheme::kNtlm, std::nullopt}).scheme,
            static_cast<DWORD>(WINHTTP_AUTH_SCHEME_NTLM));
  // With one answer already given the same offer yields nothing, which makes signInToProxy return
  // false and ends the resend loop in sendRequest.
  EXPECT_FALSE(answerProxyChallenge(offer, std::nullopt, true, 1));
}

TEST(WinHttpSignInTest, GivesTheUrlsCredentialsToTheProxyWithBasic) {
  std::optional<ProxySignIn> answer =
      answerProxyChallenge(proxyOfferFrom(WINHTTP_AUTH_SCHEME_BASIC, WINHTTP_AUTH_TARGET_PROXY),
                           ProxyCredentials{"CORP\\j\u00fcrgen", "p@ss:w%rd"}, true, 0);
  ASSERT_TRUE(answer);
  const WinHttpSignIn call = winHttpSignIn(*answer);
  EXPECT_EQ(call.target, static_cast<DWORD>(WINHTTP_AUTH_TARGET_PROXY));
  EXPECT_EQ(call.scheme, static_cast<DWORD>(WINHTTP_AUTH_SCHEME_BASIC));
  // The name reaches WinHTTP whole, its domain prefix not split off.
  EXPECT_EQ(call.user, L"CORP\\j\u00fcrgen");
  EXPECT_EQ(call.password, L"p@ss:w%rd");
  EXPECT_FALSE(call.autologonPolicy);
}

}  // namespace
}  // namespace qm::platform
