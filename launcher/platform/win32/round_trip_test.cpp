// Tests of the Windows round trip with the WinHTTP calls that would reach the network stood
// in: the answer to a proxy's 407 on a tunnel, and the certificate-failure callback, neither of
// which Wine's WinHTTP gives (it sends no credentials on CONNECT and reports no certificate
// flags).
#include "launcher/platform/round_trip.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launcher/platform/certificate_text.h"
#include "launcher/platform/win32/http_library.h"
#include "launcher/testing/stand_in.h"
#include "launcher/testing/win32/stood_in_domain.h"

namespace qm::platform {
namespace {

// What the stood-in calls answer, and what they were handed.
struct Script {
  // The status of the answer to each send, the last one repeated.
  std::vector<DWORD> statuses;
  // The schemes the proxy offers in its 407.
  DWORD offered = 0;
  // Reported through the status callback on the first send, which then fails.
  DWORD secureFailure = 0;

  int sends = 0;
  WINHTTP_STATUS_CALLBACK callback = nullptr;
  DWORD callbackFlags = 0;
  struct Credentials {
    DWORD target;
    DWORD scheme;
    std::optional<std::wstring> user;
    std::optional<std::wstring> password;
  };
  std::vector<Credentials> credentials;
  std::optional<DWORD> autologonPolicy;
};

Script* gScript = nullptr;
decltype(&::WinHttpSetOption) gRealSetOption = nullptr;

WINHTTP_STATUS_CALLBACK WINAPI fakeSetStatusCallback(HINTERNET, WINHTTP_STATUS_CALLBACK callback,
                                                     DWORD flags, DWORD_PTR) {
  gScript->callback = callback;
  gScript->callbackFlags = flags;
  return nullptr;
}

BOOL WINAPI fakeSendRequest(HINTERNET request, LPCWSTR, DWORD, LPVOID, DWORD, DWORD,
                            DWORD_PTR context) {
  ++gScript->sends;
  if (gScript->secureFailure == 0) return TRUE;
  if (gScript->callback && (gScript->callbackFlags & WINHTTP_CALLBACK_FLAG_SECURE_FAILURE)) {
    DWORD flags = gScript->secureFailure;
    gScript->callback(request, context, WINHTTP_CALLBACK_STATUS_SECURE_FAILURE, &flags,
                      sizeof flags);
  }
  SetLastError(ERROR_WINHTTP_SECURE_FAILURE);
  return FALSE;
}

BOOL WINAPI fakeReceiveResponse(HINTERNET, LPVOID) { return TRUE; }

BOOL WINAPI fakeQueryHeaders(HINTERNET, DWORD info, LPCWSTR, LPVOID buffer, LPDWORD length,
                             LPDWORD) {
  if (info == (WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER) && *length >= sizeof(DWORD)) {
    const std::size_t i = std::min<std::size_t>(gScript->sends, gScript->statuses.size()) - 1;
    *static_cast<DWORD*>(buffer) = gScript->statuses[i];
    return TRUE;
  }
  SetLastError(ERROR_WINHTTP_HEADER_NOT_FOUND);
  return FALSE;
}

BOOL WINAPI fakeQueryOption(HINTERNET, DWORD, LPVOID, LPDWORD) {
  SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  return FALSE;
}

BOOL WINAPI fakeReadData(HINTERNET, LPVOID, DWORD, LPDWORD read) {
  *read = 0;
  return TRUE;
}

BOOL WINAPI fakeQueryAuthSchemes(HINTERNET, LPDWORD supported, LPDWORD first, LPDWORD target) {
  *supported = gScript->offered;
  *first = gScript->offered;
  *target = WINHTTP_AUTH_TARGET_PROXY;
  return TRUE;
}

BOOL WINAPI fakeSetCredentials(HINTERNET, DWORD target, DWORD scheme, LPCWSTR user,
                               LPCWSTR password, LPVOID) {
  auto text = [](LPCWSTR s) { return s ? std::optional<std::wstring>(s) : std::nullopt; };
  gScript->credentials.push_back({target, scheme, text(user), text(password)});
  return TRUE;
}

// The autologon policy is recorded; every other option goes to WinHTTP.
BOOL WINAPI fakeSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
  if (option == WINHTTP_OPTION_AUTOLOGON_POLICY) {
    gScript->autologonPolicy = *static_cast<DWORD*>(buffer);
    return TRUE;
  }
  return gRealSetOption(handle, option, buffer, length);
}

// Opening the session, the connection and the request is WinHTTP's own; the calls from the
// send on are stood in for.
class StoodInRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(httpClientStatus()) << httpClientStatus().message();
    ASSERT_FALSE(httpSignInLoaded()) << httpSignInLoaded().message();
    standIns_.set(gScript, &script_);
    standIns_.set(WinHttpSetStatusCallback, fakeSetStatusCallback);
    standIns_.set(WinHttpSendRequest, fakeSendRequest);
    standIns_.set(WinHttpReceiveResponse, fakeReceiveResponse);
    standIns_.set(WinHttpQueryHeaders, fakeQueryHeaders);
    standIns_.set(WinHttpQueryOption, fakeQueryOption);
    standIns_.set(WinHttpReadData, fakeReadData);
    standIns_.set(WinHttpQueryAuthSchemes, fakeQueryAuthSchemes);
    standIns_.set(WinHttpSetCredentials, fakeSetCredentials);
    gRealSetOption = standIns_.set(WinHttpSetOption, fakeSetOption);
  }

  // A GET of `url`, through a proxy with `credentials` unless told otherwise; the statuses of
  // the heads handed over, and the certificate reasons.
  struct Outcome {
    RoundTripError error;
    std::vector<int> heads;
    std::vector<CertificateReason> refused;
  };
  Outcome get(const std::string& url, std::optional<ProxyServer> proxy) {
    Outcome out;
    RoundTripRequest request{.url = url, .proxy = std::move(proxy)};
    RoundTripHandlers handlers{
        .onHead =
            [&out](const ResponseHead& head) {
              out.heads.push_back(head.status);
              return true;
            },
        .onBody = [](const char*, std::size_t) { return true; },
        .onCertificateRefused =
            [&out](const std::vector<CertificateReason>& reasons) { out.refused = reasons; }};
    out.error = roundTrip(request, handlers);
    return out;
  }

  Script script_;

 private:
  qm::testing::StandIns standIns_;
};

const ProxyServer kProxy{.host = "127.0.0.1",
                         .port = "3128",
                         .credentials = std::nullopt,
                         .source = ProxySource::kFixedSetting};

TEST_F(StoodInRoundTripTest, ATunnelsProxyGetsTheUsersOwnSignInOnce) {
  script_.statuses = {407, 200};
  script_.offered = WINHTTP_AUTH_SCHEME_NTLM | WINHTTP_AUTH_SCHEME_NEGOTIATE;
  Outcome out = get("https://example.test/a.zip", kProxy);
  ASSERT_FALSE(out.error) << out.error.detail.message();
  EXPECT_EQ(out.heads, std::vector<int>{200});
  EXPECT_EQ(script_.sends, 2);
  ASSERT_EQ(script_.credentials.size(), 1u);
  EXPECT_EQ(script_.credentials[0].target, static_cast<DWORD>(WINHTTP_AUTH_TARGET_PROXY));
  EXPECT_EQ(script_.credentials[0].scheme, static_cast<DWORD>(WINHTTP_AUTH_SCHEME_NEGOTIATE));
  EXPECT_FALSE(script_.credentials[0].user);
  EXPECT_FALSE(script_.credentials[0].password);
  EXPECT_EQ(script_.autologonPolicy, static_cast<DWORD>(WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW));
}

// Outside a domain whoever answers automatic detection names the proxy: its 407 gets no
// sign-in, and ends the request with an error that says why.
TEST_F(StoodInRoundTripTest, ADetectedProxyOutsideADomainGetsNoSignInButAnError) {
  qm::testing::StoodInDomain workgroup(false);
  ASSERT_TRUE(workgroup.loaded());
  script_.statuses = {407, 200};
  script_.offered = WINHTTP_AUTH_SCHEME_NTLM | WINHTTP_AUTH_SCHEME_NEGOTIATE;
  ProxyServer proxy = kProxy;
  proxy.source = ProxySource::kDetectedScript;
  Outcome out = get("https://example.test/a.zip", proxy);
  EXPECT_EQ(out.error.detail.message(),
            "the proxy 127.0.0.1:3128, found by automatic detection, asks for the Windows sign-in, "
            "which is not given to an automatically detected proxy outside a domain");
  EXPECT_TRUE(out.heads.empty());
  EXPECT_EQ(script_.sends, 1);
  EXPECT_TRUE(script_.credentials.empty());
  EXPECT_FALSE(script_.autologonPolicy);
}

// The same proxy in a domain, or named by the user's own setup outside one, gets it.
TEST_F(StoodInRoundTripTest, TheUsersSignInGoesByTheProxysSourceAndTheDomain) {
  const struct {
    ProxySource source;
    bool domain;
  } cases[] = {{ProxySource::kDetectedScript, true},
               {ProxySource::kVariable, false},
               {ProxySource::kFixedSetting, false},
               {ProxySource::kNamedScript, false}};
  for (const auto& c : cases) {
    qm::testing::StoodInDomain membership(c.domain);
    script_ = Script{};
    script_.statuses = {407, 200};
    script_.offered = WINHTTP_AUTH_SCHEME_NTLM;
    ProxyServer proxy = kProxy;
    proxy.source = c.source;
    Outcome out = get("https://example.test/a.zip", proxy);
    const auto which = static_cast<int>(c.source);
    ASSERT_FALSE(out.error) << which << ": " << out.error.detail.message();
    EXPECT_EQ(out.heads, std::vector<int>{200}) << which;
    ASSERT_EQ(script_.credentials.size(), 1u) << which;
    EXPECT_EQ(script_.credentials[0].scheme, static_cast<DWORD>(WINHTTP_AUTH_SCHEME_NTLM));
    EXPECT_FALSE(script_.credentials[0].user) << which;
  }
}

// A detected proxy that asks for Basic without credentials has no use for the user's sign-in:
// its 407 is the answer, as from any proxy.
TEST_F(StoodInRoundTripTest, ADetectedProxysBasicOnly407IsTheAnswer) {
  qm::testing::StoodInDomain workgroup(false);
  script_.statuses = {407};
  script_.offered = WINHTTP_AUTH_SCHEME_BASIC;
  ProxyServer proxy = kProxy;
  proxy.source = ProxySource::kDetectedScript;
  Outcome out = get("https://example.test/a.zip", proxy);
  ASSERT_FALSE(out.error) << out.error.detail.message();
  EXPECT_EQ(out.heads, std::vector<int>{407});
  EXPECT_TRUE(script_.credentials.empty());
}

// A proxy that refuses the URL's credentials: they go once, with Basic, and its second 407 is
// the answer.
TEST_F(StoodInRoundTripTest, ATunnelsProxyGetsTheUrlsCredentialsOnceWithBasic) {
  script_.statuses = {407};
  script_.offered = WINHTTP_AUTH_SCHEME_BASIC | WINHTTP_AUTH_SCHEME_NEGOTIATE;
  ProxyServer proxy = kProxy;
  proxy.credentials = ProxyCredentials{"alice", "p@ss"};
  Outcome out = get("https://example.test/a.zip", proxy);
  ASSERT_FALSE(out.error) << out.error.detail.message();
  EXPECT_EQ(out.heads, std::vector<int>{407});
  EXPECT_EQ(script_.sends, 2);
  ASSERT_EQ(script_.credentials.size(), 1u);
  EXPECT_EQ(script_.credentials[0].scheme, static_cast<DWORD>(WINHTTP_AUTH_SCHEME_BASIC));
  EXPECT_EQ(script_.credentials[0].user, L"alice");
  EXPECT_EQ(script_.credentials[0].password, L"p@ss");
  EXPECT_FALSE(script_.autologonPolicy);
}

// Without the certificate (the request no longer hands it out here), the reasons are the
// flags' own, in their order.
TEST_F(StoodInRoundTripTest, ARefusedCertificatesFlagsReachTheHandler) {
  script_.secureFailure =
      WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
  Outcome out = get("https://example.test/a.zip", std::nullopt);
  EXPECT_EQ(out.error.detail.message(),
            "WinHTTP error " + std::to_string(ERROR_WINHTTP_SECURE_FAILURE));
  EXPECT_TRUE(out.heads.empty());
  EXPECT_EQ(describeCertificateRefusal(out.refused),
            "the server's certificate is not issued by a trusted authority; the server's "
            "certificate is for another host name");
}

}  // namespace
}  // namespace qm::platform
