// Tests of the answer to a proxy's 407.
#include "launcher/platform/auth_challenge.h"

#include <gtest/gtest.h>

namespace qm::platform {
namespace {

// One 407 and the answer expected to it. `withCredentials` stands for a proxy URL that carries a
// name and password; the test fills in fixed ones.
struct ChallengeCase {
  const char* name;
  ProxyOffer offered;
  bool withCredentials;
  bool userSignIn;
  int answered;
  std::optional<ProxyScheme> scheme;  // nothing: the 407 is the answer.
};

// gtest finds this by argument-dependent lookup and prints the case's name in a failure. Without
// it the struct would be shown as raw bytes, and the instantiation below numbers its cases rather
// than naming them.
void PrintTo(const ChallengeCase& c, std::ostream* os) { *os << c.name; }

class AnswerProxyChallengeTest : public ::testing::TestWithParam<ChallengeCase> {};

TEST_P(AnswerProxyChallengeTest, ChoosesSchemeAndCredentials) {
  const ChallengeCase& c = GetParam();
  const std::optional<ProxyCredentials> credentials =
      c.withCredentials ? std::optional(ProxyCredentials{"alice", "s3cret"}) : std::nullopt;
  std::optional<ProxySignIn> got =
      answerProxyChallenge(c.offered, credentials, c.userSignIn, c.answered);
  // Must be an ASSERT: the lines below dereference both optionals, which is only valid once they
  // are known to be both set or both empty.
  ASSERT_EQ(got.has_value(), c.scheme.has_value());
  if (!got) return;
  EXPECT_EQ(got->scheme, *c.scheme);
  if (c.withCredentials) {
    ASSERT_TRUE(got->credentials);
    EXPECT_EQ(got->credentials->user, "alice");
    EXPECT_EQ(got->credentials->password, "s3cret");
  } else {
    // An answer without credentials means signing in as the logged-on user, so none may appear
    // from elsewhere.
    EXPECT_FALSE(got->credentials);
  }
}

constexpr ProxyOffer kBasic{.basic = true};
constexpr ProxyOffer kNtlm{.ntlm = true};
constexpr ProxyOffer kAll{.basic = true, .ntlm = true, .negotiate = true};
// Offers no Basic, so credentials from a URL have no scheme they may be used with.
constexpr ProxyOffer kWindows{.ntlm = true, .negotiate = true};
constexpr ProxyOffer kNone{};

// Cases that expect nothing differ from an answered one in a single respect where possible.
// "CredentialsOnceOnly" is "CredentialsGoBasic" with `answered` at 1 instead of 0.
// "CredentialsNeverGoToNtlm" leaves `userSignIn` true, so it also shows that credentials which
// cannot be used do not fall back to the user's own sign-in.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerProxyChallengeTest,
    ::testing::Values(
        ChallengeCase{"CredentialsGoBasic", kBasic, true, true, 0, ProxyScheme::kBasic},
        ChallengeCase{"CredentialsGoBasicWhateverElseIsOffered", kAll, true, true, 0,
                      ProxyScheme::kBasic},
        ChallengeCase{"CredentialsGoBasicWithoutUserSignIn", kBasic, true, false, 0,
                      ProxyScheme::kBasic},
        ChallengeCase{"CredentialsNeverGoToNtlm", kWindows, true, true, 0, std::nullopt},
        ChallengeCase{"UserPrefersNegotiate", kAll, false, true, 0, ProxyScheme::kNegotiate},
        ChallengeCase{"UserTakesNtlm", kNtlm, false, true, 0, ProxyScheme::kNtlm},
        ChallengeCase{"NoUserSignInWhereTheSystemHasNone", kWindows, false, false, 0, std::nullopt},
        ChallengeCase{"BasicWithoutCredentialsIsTheAnswer", kBasic, false, true, 0, std::nullopt},
        ChallengeCase{"NothingOffered", kNone, false, true, 0, std::nullopt},
        ChallengeCase{"CredentialsOnceOnly", kBasic, true, true, 1, std::nullopt},
        ChallengeCase{"UserOnceOnly", kWindows, false, true, 1, std::nullopt}));

// A proxy's source and the machine's domain membership, with whether the user's sign-in may be
// given.
struct SignInSourceCase {
  const char* name;
  ProxySource source;
  bool domainMember;
  bool given;
};

void PrintTo(const SignInSourceCase& c, std::ostream* os) { *os << c.name; }

class MayGiveUserSignInTest : public ::testing::TestWithParam<SignInSourceCase> {};

TEST_P(MayGiveUserSignInTest, GivesItToTheUsersOwnSetupAndToDetectionInADomainOnly) {
  const SignInSourceCase& c = GetParam();
  EXPECT_EQ(mayGiveUserSignIn(c.source, c.domainMember), c.given);
}

// The four sources, each outside and inside a domain. Membership changes the outcome for a
// detected script alone; a new source needs both rows here and its own case in mayGiveUserSignIn,
// which otherwise refuses it.
INSTANTIATE_TEST_SUITE_P(
    Cases, MayGiveUserSignInTest,
    ::testing::Values(
        SignInSourceCase{"VariableAtHome", ProxySource::kVariable, false, true},
        SignInSourceCase{"VariableInADomain", ProxySource::kVariable, true, true},
        SignInSourceCase{"FixedSettingAtHome", ProxySource::kFixedSetting, false, true},
        SignInSourceCase{"FixedSettingInADomain", ProxySource::kFixedSetting, true, true},
        SignInSourceCase{"SettingsScriptAtHome", ProxySource::kNamedScript, false, true},
        SignInSourceCase{"SettingsScriptInADomain", ProxySource::kNamedScript, true, true},
        SignInSourceCase{"DetectedAtHome", ProxySource::kDetectedScript, false, false},
        SignInSourceCase{"DetectedInADomain", ProxySource::kDetectedScript, true, true}));

// The default is the most restrictive source: code that builds a ProxyServer and sets no source
// gets the user's sign-in withheld outside a domain, rather than given.
TEST(ProxyServerTest, IsTakenForAutomaticallyDetectedUntilToldOtherwise) {
  EXPECT_EQ(ProxyServer{}.source, ProxySource::kDetectedScript);
  EXPECT_FALSE(mayGiveUserSignIn(ProxyServer{}.source, false));
}

TEST(UserSignInWithheldTest, NamesTheProxyItsDetectionAndTheRule) {
  // An IPv6 host shows that the message takes its address from hostPort(), which adds the brackets
  // that keep the port apart from the address. The source is left at its default, automatic
  // detection, which is what the message speaks of.
  const ProxyServer proxy{.host = "fe80::1", .port = "8080", .credentials = std::nullopt};
  EXPECT_EQ(userSignInWithheld(proxy).message(),
            "the proxy [fe80::1]:8080, found by automatic detection, asks for the Windows sign-in, "
            "which is not given to an automatically detected proxy outside a domain");
}

}  // namespace
}  // namespace qm::platform
