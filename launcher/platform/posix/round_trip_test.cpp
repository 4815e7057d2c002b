// Tests of the POSIX round trip with the libcurl calls that would reach the network stood in:
// the options curl is handed, the answer as the callbacks hand it over, and curl's failures as
// the kinds the client words, a certificate refused by OpenSSL through the recorder's hook
// among them.
#include "launcher/platform/round_trip.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdarg>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launcher/platform/certificate_text.h"
#include "launcher/platform/posix/http_library.h"
#include "launcher/testing/stand_in.h"

namespace qm::platform {
namespace {

// One call of a callback of curl's during the transfer: a header line or a piece of body.
struct Piece {
  bool body = false;
  std::string text;
};

// The header lines of one answer's head, its blank line included.
std::vector<Piece> head(const std::string& statusLine, const std::vector<std::string>& fields) {
  std::vector<Piece> lines{{false, statusLine + "\r\n"}};
  for (const std::string& field : fields) lines.push_back({false, field + "\r\n"});
  lines.push_back({false, "\r\n"});
  return lines;
}

Piece body(const std::string& text) { return {true, text}; }

// What the stood-in calls answer, and what they were handed.
struct Script {
  // What the transfer hands to the callbacks, in order.
  std::vector<Piece> pieces;
  // Before the first piece, OpenSSL checks a self-signed certificate for other.test in an SSL
  // context that went through the hook of CURLOPT_SSL_CTX_FUNCTION, where one was set; the
  // context's store holds the certificate where it is trusted.
  bool selfSignedCertificate = false;
  bool trusted = false;
  // What the transfer ends with, and curl's words for it in the error buffer.
  CURLcode result = CURLE_OK;
  std::string errorText;
  // CURLINFO_HTTP_CONNECTCODE: the proxy's answer to CONNECT.
  long connectCode = 0;

  // The options set, by their type.
  std::map<CURLoption, long> longs;
  std::map<CURLoption, std::string> strings;
  std::map<CURLoption, void*> pointers;
  std::map<CURLoption, void (*)()> functions;
  int performs = 0;
};

Script* gScript = nullptr;
int gHandle = 0;

// The options the round trip sets whose value is text; curl copies it.
const std::set<CURLoption> kTextOptions = {
    CURLOPT_URL,           CURLOPT_PROTOCOLS_STR, CURLOPT_PROXY,          CURLOPT_NOPROXY,
    CURLOPT_PROXYUSERNAME, CURLOPT_PROXYPASSWORD, CURLOPT_ACCEPT_ENCODING};

CURL* fakeInit() { return &gHandle; }

void fakeCleanup(CURL*) {}

CURLcode fakeSetopt(CURL*, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    gScript->longs[option] = va_arg(args, long);
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    void* value = va_arg(args, void*);
    if (kTextOptions.contains(option)) {
      gScript->strings[option] = static_cast<const char*>(value);
    } else {
      gScript->pointers[option] = value;
    }
  } else {
    gScript->functions[option] = va_arg(args, void (*)());
  }
  va_end(args);
  return CURLE_OK;
}

CURLcode fakeGetinfo(CURL*, CURLINFO info, ...) {
  if (info != CURLINFO_HTTP_CONNECTCODE) return CURLE_UNKNOWN_OPTION;
  va_list args;
  va_start(args, info);
  *va_arg(args, long*) = gScript->connectCode;
  va_end(args);
  return CURLE_OK;
}

// A certificate of `name` for the host other.test, signed with its own key and valid now.
X509* selfSigned(const char* name) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_NAME* subject = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  X509_set_issuer_name(certificate, subject);
  X509_EXTENSION* hosts =
      X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "DNS:other.test");
  X509_add_ext(certificate, hosts, -1);
  X509_EXTENSION_free(hosts);
  X509_set_pubkey(certificate, key);
  X509_sign(certificate, key, EVP_sha256());
  EVP_PKEY_free(key);
  return certificate;
}

// What libcurl's handshake does with the hook: a new SSL context goes through it, and OpenSSL
// then checks the server's chain with the context's verify callback. The check refuses a
// self-signed certificate that the store does not hold; libcurl checks the host name itself.
void checkSelfSignedCertificate(CURL* handle) {
  auto hook = reinterpret_cast<curl_ssl_ctx_callback>(gScript->functions[CURLOPT_SSL_CTX_FUNCTION]);
  if (hook == nullptr) return;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  ASSERT_EQ(hook(handle, context, gScript->pointers[CURLOPT_SSL_CTX_DATA]), CURLE_OK);
  SSL* ssl = SSL_new(context);
  X509* certificate = selfSigned("Quillmoor Test Authority");
  if (gScript->trusted) {
    ASSERT_EQ(X509_STORE_add_cert(SSL_CTX_get_cert_store(context), certificate), 1);
  }
  X509_STORE_CTX* store = X509_STORE_CTX_new();
  X509_STORE_CTX_init(store, SSL_CTX_get_cert_store(context), certificate, nullptr);
  X509_STORE_CTX_set_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx(), ssl);
  X509_STORE_CTX_set_verify_cb(store, SSL_get_verify_callback(ssl));
  EXPECT_EQ(X509_verify_cert(store) == 1, gScript->trusted);
  X509_STORE_CTX_free(store);
  X509_free(certificate);
  SSL_free(ssl);
  SSL_CTX_free(context);
}

// Hands the pieces to the callbacks as curl would; a callback that takes less than it was
// given ends the transfer as curl ends it.
CURLcode fakePerform(CURL* handle) {
  Script& s = *gScript;
  ++s.performs;
  if (s.selfSignedCertificate) checkSelfSignedCertificate(handle);
  for (Piece& piece : s.pieces) {
    auto callback = reinterpret_cast<curl_write_callback>(
        s.functions[piece.body ? CURLOPT_WRITEFUNCTION : CURLOPT_HEADERFUNCTION]);
    void* data = s.pointers[piece.body ? CURLOPT_WRITEDATA : CURLOPT_HEADERDATA];
    if (callback(piece.text.data(), 1, piece.text.size(), data) != piece.text.size()) {
      return CURLE_WRITE_ERROR;
    }
  }
  if (char* buffer = static_cast<char*>(s.pointers[CURLOPT_ERRORBUFFER]); buffer != nullptr) {
    std::strncpy(buffer, s.errorText.c_str(), CURL_ERROR_SIZE - 1);
  }
  return s.result;
}

// The library is loaded for real; the calls from the handle on are stood in for, and what the
// library says of itself is the test's.
class StoodInRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(httpClientStatus()) << httpClientStatus().message();
    standIns_.set(gScript, &script_);
    standIns_.set(curl_easy_init, fakeInit);
    standIns_.set(curl_easy_cleanup, fakeCleanup);
    standIns_.set(curl_easy_setopt, fakeSetopt);
    standIns_.set(curl_easy_perform, fakePerform);
    standIns_.set(curl_easy_getinfo, fakeGetinfo);
    standIns_.set(curlSslVersion, openSsl_.c_str());
    standIns_.set(curlNegotiates, false);
  }

  // What the round trip handed over.
  struct Outcome {
    RoundTripError error;
    std::vector<ResponseHead> heads;
    std::string body;
    std::vector<CertificateReason> refused;
    int refusals = 0;
  };
  // Runs `request`; the head handler answers `wantBody`.
  Outcome run(const RoundTripRequest& request, bool wantBody = true) {
    Outcome out;
    RoundTripHandlers handlers{.onHead =
                                   [&out, wantBody](const ResponseHead& h) {
                                     out.heads.push_back(h);
                                     return wantBody;
                                   },
                               .onBody =
                                   [&out](const char* data, std::size_t size) {
                                     out.body.append(data, size);
                                     return true;
                                   },
                               .onCertificateRefused =
                                   [&out](const std::vector<CertificateReason>& reasons) {
                                     out.refused = reasons;
                                     ++out.refusals;
                                   }};
    out.error = roundTrip(request, handlers);
    return out;
  }

  static std::vector<int> statuses(const Outcome& out) {
    std::vector<int> all;
    for (const ResponseHead& h : out.heads) all.push_back(h.status);
    return all;
  }

  Script script_;
  const std::string openSsl_ = "OpenSSL/" + std::to_string(OPENSSL_VERSION_MAJOR) + ".0.13";

 private:
  qm::testing::StandIns standIns_;
};

const ProxyServer kProxy{.host = "127.0.0.1", .port = "3128", .credentials = std::nullopt};
const ProxyServer kProxyWithCredentials{
    .host = "127.0.0.1", .port = "3128", .credentials = ProxyCredentials{"alice", "p@ss"}};

template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& p) {
  return p.param.name;
}

// ---- The options curl is handed ----

struct OptionsCase {
  const char* name;
  RoundTripRequest request;
  std::map<CURLoption, long> longs;
  std::map<CURLoption, std::string> strings;
  // Options that must not be set at all.
  std::vector<CURLoption> unset;
};

class RoundTripOptionsTest : public StoodInRoundTripTest,
                             public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(RoundTripOptionsTest, CurlIsToldWhatTheRequestAsks) {
  const OptionsCase& c = GetParam();
  script_.pieces = head("HTTP/1.1 200 OK", {});
  Outcome out = run(c.request);
  ASSERT_FALSE(out.error) << out.error.detail.message();
  for (const auto& [option, value] : c.longs) {
    ASSERT_TRUE(script_.longs.contains(option)) << "option " << option << " not set";
    EXPECT_EQ(script_.longs[option], value) << "option " << option;
  }
  for (const auto& [option, value] : c.strings) {
    ASSERT_TRUE(script_.strings.contains(option)) << "option " << option << " not set";
    EXPECT_EQ(script_.strings[option], value) << "option " << option;
  }
  for (CURLoption option : c.unset) {
    EXPECT_FALSE(script_.longs.contains(option) || script_.strings.contains(option))
        << "option " << option << " set";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTripOptionsTest,
    ::testing::Values(
        // gzip is asked for by header and handed over as it comes; HTTP/2 for https; no
        // redirects, and no proxy, curl's own reading of the variables included.
        OptionsCase{"GzipHttp2AndBounds",
                    {.url = "https://example.test/a.zip",
                     .proxy = std::nullopt,
                     .offerHttp2 = true,
                     .gzip = true,
                     .connectTimeout = std::chrono::seconds(7),
                     .stallTimeout = std::chrono::seconds(30),
                     .timeout = std::chrono::minutes(2)},
                    {{CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS},
                     {CURLOPT_HTTP_CONTENT_DECODING, 0},
                     {CURLOPT_CONNECTTIMEOUT_MS, 7000},
                     {CURLOPT_TIMEOUT_MS, 120000},
                     {CURLOPT_LOW_SPEED_LIMIT, 1},
                     {CURLOPT_LOW_SPEED_TIME, 30},
                     {CURLOPT_FOLLOWLOCATION, 0},
                     {CURLOPT_NOSIGNAL, 1},
                     {CURLOPT_SUPPRESS_CONNECT_HEADERS, 1}},
                    {{CURLOPT_URL, "https://example.test/a.zip"},
                     {CURLOPT_ACCEPT_ENCODING, "gzip"},
                     {CURLOPT_PROTOCOLS_STR, "http,https"},
                     {CURLOPT_PROXY, ""},
                     {CURLOPT_NOPROXY, ""}},
                    {CURLOPT_PROXYUSERNAME, CURLOPT_PROXYPASSWORD, CURLOPT_PROXYAUTH}},
        // Neither asked for, and no stall bound: curl's own defaults stand.
        OptionsCase{"Http11WithoutGzipOrStallBound",
                    {.url = "http://example.test/manifest.json",
                     .proxy = std::nullopt,
                     .connectTimeout = std::chrono::milliseconds(1500)},
                    {{CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1},
                     {CURLOPT_CONNECTTIMEOUT_MS, 1500},
                     {CURLOPT_TIMEOUT_MS, 0}},
                    {},
                    {CURLOPT_ACCEPT_ENCODING, CURLOPT_HTTP_CONTENT_DECODING,
                     CURLOPT_LOW_SPEED_LIMIT, CURLOPT_LOW_SPEED_TIME}}),
    caseName<OptionsCase>);

// ---- The proxy and its sign-in ----

struct SignInCase {
  const char* name;
  std::optional<ProxyServer> proxy;
  bool negotiates;
  std::string proxyOption;
  // CURLOPT_PROXYUSERNAME, CURLOPT_PROXYPASSWORD and CURLOPT_PROXYAUTH, or nothing for none set.
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<long> auth;
};

class RoundTripProxySignInTest : public StoodInRoundTripTest,
                                 public ::testing::WithParamInterface<SignInCase> {};

TEST_P(RoundTripProxySignInTest, CurlMaySignInOnlyAsTheRuleAllows) {
  const SignInCase& c = GetParam();
  curlNegotiates = c.negotiates;
  script_.pieces = head("HTTP/1.1 200 OK", {});
  Outcome out = run({.url = "https://example.test/a.zip", .proxy = c.proxy});
  ASSERT_FALSE(out.error) << out.error.detail.message();
  EXPECT_EQ(script_.strings[CURLOPT_PROXY], c.proxyOption);
  auto text = [this](CURLoption option) {
    return script_.strings.contains(option) ? std::optional(script_.strings[option]) : std::nullopt;
  };
  EXPECT_EQ(text(CURLOPT_PROXYUSERNAME), c.user);
  EXPECT_EQ(text(CURLOPT_PROXYPASSWORD), c.password);
  EXPECT_EQ(script_.longs.contains(CURLOPT_PROXYAUTH)
                ? std::optional(script_.longs[CURLOPT_PROXYAUTH])
                : std::nullopt,
            c.auth);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTripProxySignInTest,
    ::testing::Values(
        SignInCase{"Direct", std::nullopt, true, "", std::nullopt, std::nullopt, std::nullopt},
        // The URL's credentials go only in answer to a 407 that offers Basic.
        SignInCase{"UrlCredentialsWithBasicOnlyWhenAsked", kProxyWithCredentials, true,
                   "http://127.0.0.1:3128", "alice", "p@ss", CURLAUTH_BASIC | CURLAUTH_ONLY},
        SignInCase{"UsersOwnTicket", kProxy, true, "http://127.0.0.1:3128", "", "",
                   CURLAUTH_NEGOTIATE},
        SignInCase{"NoWayToSignIn", kProxy, false, "http://127.0.0.1:3128", std::nullopt,
                   std::nullopt, std::nullopt},
        SignInCase{"Ipv6Proxy", ProxyServer{.host = "::1", .port = "8080", .credentials = {}},
                   false, "http://[::1]:8080", std::nullopt, std::nullopt, std::nullopt}),
    caseName<SignInCase>);

// curl answers a 407 itself where it may sign in: the 407 is held back until curl either
// sends its answer (a new status line follows) or not, and the handler sees one answer only.
struct ChallengeCase {
  const char* name;
  std::optional<ProxyServer> proxy;
  std::vector<Piece> pieces;
  std::vector<int> heads;
  std::string body;
};

class RoundTripChallengeTest : public StoodInRoundTripTest,
                               public ::testing::WithParamInterface<ChallengeCase> {};

TEST_P(RoundTripChallengeTest, TheHandlerSeesOneAnswer) {
  const ChallengeCase& c = GetParam();
  script_.pieces = c.pieces;
  Outcome out = run({.url = "http://example.test/a.zip", .proxy = c.proxy});
  ASSERT_FALSE(out.error) << out.error.detail.message();
  EXPECT_EQ(statuses(out), c.heads);
  EXPECT_EQ(out.body, c.body);
}

std::vector<Piece> operator+(std::vector<Piece> a, const std::vector<Piece>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<Piece> k407 =
    head("HTTP/1.1 407 Proxy Authentication Required", {"Proxy-Authenticate: Basic"});

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTripChallengeTest,
    ::testing::Values(
        ChallengeCase{"AnsweredByCurl",
                      kProxyWithCredentials,
                      k407 + head("HTTP/1.1 200 OK", {}) + std::vector{body("zip")},
                      {200},
                      "zip"},
        ChallengeCase{
            "RefusedWithAPage", kProxyWithCredentials, k407 + std::vector{body("no")}, {407}, "no"},
        ChallengeCase{"RefusedWithoutAPage", kProxyWithCredentials, k407, {407}, ""},
        // Without a way to sign in, the 407 is the answer at once.
        ChallengeCase{"NotAnswerable", kProxy, k407 + std::vector{body("no")}, {407}, "no"}),
    caseName<ChallengeCase>);

// ---- The answer handed over ----

struct HeadCase {
  const char* name;
  bool gzip;
  std::vector<Piece> pieces;
  int status;
  std::string reason;
  std::string location;
  std::optional<std::uint64_t> length;
  bool gzipEncoded;
};

class RoundTripHeadTest : public StoodInRoundTripTest,
                          public ::testing::WithParamInterface<HeadCase> {};

TEST_P(RoundTripHeadTest, TheHeadAndBodyAreHandedOver) {
  const HeadCase& c = GetParam();
  script_.pieces = c.pieces + std::vector{body("hel"), body("lo")};
  Outcome out = run({.url = "https://example.test/a.zip", .proxy = std::nullopt, .gzip = c.gzip});
  ASSERT_FALSE(out.error) << out.error.detail.message();
  ASSERT_EQ(out.heads.size(), 1u);
  const ResponseHead& h = out.heads[0];
  EXPECT_EQ(h.status, c.status);
  EXPECT_EQ(h.reason, c.reason);
  EXPECT_EQ(h.location, c.location);
  EXPECT_EQ(h.length, c.length);
  EXPECT_EQ(h.gzipEncoded, c.gzipEncoded);
  EXPECT_FALSE(h.fromProxy);
  EXPECT_EQ(out.body, "hello");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTripHeadTest,
    ::testing::Values(
        HeadCase{"PlainBody", false,
                 head("HTTP/1.1 302 Found", {"Content-Length:  5 ", "location: /b.zip"}), 302,
                 "Found", "/b.zip", 5, false},
        // Of an encoded body the length counts the encoded bytes: it is not handed over.
        HeadCase{"GzipAskedFor", true,
                 head("HTTP/1.1 200 OK", {"Content-Encoding: gzip", "Content-Length: 5"}), 200,
                 "OK", "", std::nullopt, true},
        HeadCase{"GzipNotAskedFor", false,
                 head("HTTP/1.1 200 OK", {"Content-Encoding: gzip", "Content-Length: 5"}), 200,
                 "OK", "", std::nullopt, false},
        // An interim answer is followed by the real one; HTTP/2 has no reason phrase.
        HeadCase{"AfterAnInterimAnswer", false,
                 head("HTTP/1.1 100 Continue", {}) + head("HTTP/2 200", {"content-length: 5"}), 200,
                 "", "", 5, false}),
    caseName<HeadCase>);

TEST_F(StoodInRoundTripTest, AHandlerThatWantsNoBodyEndsTheTripWithoutAnError) {
  script_.pieces = head("HTTP/1.1 404 Not Found", {}) + std::vector{body("missing")};
  Outcome out = run({.url = "http://example.test/a.zip", .proxy = std::nullopt}, false);
  EXPECT_FALSE(out.error) << out.error.detail.message();
  EXPECT_EQ(statuses(out), std::vector<int>{404});
  EXPECT_EQ(out.body, "");
}

TEST_F(StoodInRoundTripTest, ATransferWithoutAHeadFails) {
  Outcome out = run({.url = "http://example.test/a.zip", .proxy = std::nullopt});
  EXPECT_EQ(out.error.detail.message(), "the server sent no answer");
  EXPECT_EQ(out.error.kind, RoundTripError::Kind::kOther);
}

// The proxy's refusal of the tunnel to an https server is the request's answer, marked as the
// proxy's, and no error.
TEST_F(StoodInRoundTripTest, ARefusedTunnelIsTheProxysAnswer) {
  script_.result = CURLE_RECV_ERROR;
  script_.errorText = "CONNECT tunnel failed, response 403";
  script_.connectCode = 403;
  Outcome out = run({.url = "https://example.test/a.zip", .proxy = kProxy});
  EXPECT_FALSE(out.error) << out.error.detail.message();
  ASSERT_EQ(out.heads.size(), 1u);
  EXPECT_EQ(out.heads[0].status, 403);
  EXPECT_TRUE(out.heads[0].fromProxy);
}

// ---- curl's failures ----

struct FailureCase {
  const char* name;
  std::optional<ProxyServer> proxy;
  std::chrono::milliseconds stall;
  CURLcode result;
  std::string errorText;
  RoundTripError::Kind kind;
};

class RoundTripFailureTest : public StoodInRoundTripTest,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RoundTripFailureTest, CurlsCodeTellsTheKindAndItsWordsTheDetail) {
  const FailureCase& c = GetParam();
  script_.result = c.result;
  script_.errorText = c.errorText;
  Outcome out =
      run({.url = "http://example.test/a.zip", .proxy = c.proxy, .stallTimeout = c.stall});
  EXPECT_EQ(out.error.kind, c.kind);
  EXPECT_EQ(out.error.detail.message(),
            c.errorText.empty() ? std::string(curl_easy_strerror(c.result)) : c.errorText);
  EXPECT_TRUE(out.heads.empty());
}

constexpr std::chrono::milliseconds kNoStall{0};
constexpr std::chrono::milliseconds kStall = std::chrono::seconds(30);

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTripFailureTest,
    ::testing::Values(
        FailureCase{"ProxyRefusesTheConnection", kProxy, kNoStall, CURLE_COULDNT_CONNECT,
                    "Failed to connect to 127.0.0.1 port 3128 after 0 ms: Connection refused",
                    RoundTripError::Kind::kCannotConnectToProxy},
        FailureCase{"ProxyNameNotResolved", kProxy, kNoStall, CURLE_COULDNT_RESOLVE_PROXY,
                    "Could not resolve proxy: proxy.test",
                    RoundTripError::Kind::kProxyNameNotResolved},
        FailureCase{"ServerRefusesTheConnection", std::nullopt, kNoStall, CURLE_COULDNT_CONNECT,
                    "Failed to connect to example.test port 80 after 0 ms: Connection refused",
                    RoundTripError::Kind::kOther},
        FailureCase{"Stalled", std::nullopt, kStall, CURLE_OPERATION_TIMEDOUT,
                    "Operation too slow. Less than 1 bytes/sec transferred the last 30 seconds",
                    RoundTripError::Kind::kStalled},
        // The whole request's bound is no stall.
        FailureCase{"TimedOut", std::nullopt, kStall, CURLE_OPERATION_TIMEDOUT,
                    "Operation timed out after 120000 milliseconds with 0 bytes received",
                    RoundTripError::Kind::kOther},
        FailureCase{"TooSlowWithoutAStallBound", std::nullopt, kNoStall, CURLE_OPERATION_TIMEDOUT,
                    "Operation too slow.", RoundTripError::Kind::kOther},
        // Without words of curl's, the code's own.
        FailureCase{"NoWordsInTheErrorBuffer", std::nullopt, kNoStall, CURLE_RECV_ERROR, "",
                    RoundTripError::Kind::kOther}),
    caseName<FailureCase>);

// ---- A refused certificate ----

// OpenSSL refuses the chain in the handshake: curl reports a refused peer, or a failed
// handshake where OpenSSL's queue holds another reason first. Past an accepted chain, curl
// refuses the peer for its host name.
struct CertificateCase {
  const char* name;
  std::string url;
  std::string sslVersion;
  bool trusted;
  CURLcode result;
  // The reasons the handler is told, in words; empty for none.
  std::string refusal;
};

const std::string kHttps = "https://example.test/a.zip";
const std::string kUntrusted =
    "the certificate was issued by \"Quillmoor Test Authority\", which this system does not "
    "trust";

class RoundTripCertificateTest : public StoodInRoundTripTest,
                                 public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(RoundTripCertificateTest, TheRecordedRefusalReachesTheHandler) {
  const CertificateCase& c = GetParam();
  const std::string sslVersion = c.sslVersion.empty() ? openSsl_ : c.sslVersion;
  curlSslVersion = sslVersion.c_str();
  script_.selfSignedCertificate = true;
  script_.trusted = c.trusted;
  script_.result = c.result;
  script_.errorText = "SSL certificate problem: self-signed certificate";
  Outcome out = run({.url = c.url, .proxy = std::nullopt});
  EXPECT_EQ(out.error.kind, RoundTripError::Kind::kOther);
  EXPECT_EQ(out.error.detail.message(), "SSL certificate problem: self-signed certificate");
  EXPECT_TRUE(out.heads.empty());
  EXPECT_EQ(out.refusals, c.refusal.empty() ? 0 : 1);
  EXPECT_EQ(describeCertificateRefusal(out.refused), c.refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTripCertificateTest,
    ::testing::Values(
        CertificateCase{"PeerRefused", kHttps, "", false, CURLE_PEER_FAILED_VERIFICATION,
                        kUntrusted},
        CertificateCase{"HandshakeFailed", kHttps, "", false, CURLE_SSL_CONNECT_ERROR, kUntrusted},
        CertificateCase{"HostNameRefused", kHttps, "", true, CURLE_PEER_FAILED_VERIFICATION,
                        "the certificate is for \"other.test\", not \"example.test\""},
        CertificateCase{"HandshakeFailedPastAnAcceptedChain", kHttps, "", true,
                        CURLE_SSL_CONNECT_ERROR, ""},
        // The hook is set only on an https request, over the OpenSSL this program knows.
        CertificateCase{"NotHttps", "http://example.test/a.zip", "", false,
                        CURLE_PEER_FAILED_VERIFICATION, ""},
        CertificateCase{"OtherTlsLibrary", kHttps, "GnuTLS/3.7.9", false,
                        CURLE_PEER_FAILED_VERIFICATION, ""}),
    caseName<CertificateCase>);

// Without a refusal in the chain, a failed handshake is no certificate's fault.
TEST_F(StoodInRoundTripTest, AFailedHandshakeWithoutARefusedChainNamesNoCertificate) {
  script_.result = CURLE_SSL_CONNECT_ERROR;
  script_.errorText = "OpenSSL SSL_connect: Connection reset by peer";
  Outcome out = run({.url = "https://example.test/a.zip", .proxy = std::nullopt});
  EXPECT_EQ(out.error.detail.message(), "OpenSSL SSL_connect: Connection reset by peer");
  EXPECT_EQ(out.refusals, 0);
  EXPECT_TRUE(script_.functions.contains(CURLOPT_SSL_CTX_FUNCTION));
}

}  // namespace
}  // namespace qm::platform
