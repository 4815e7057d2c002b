// POSIX: the facts of a certificate that OpenSSL refused, recorded from its verify callback
// through libcurl, with libssl and libcrypto bound at run time.
#include "launcher/platform/posix/tls_verify.h"

#include <arpa/inet.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <string_view>

#include "launcher/platform/posix/http_library.h"
#include "launcher/platform/posix/openssl.h"

namespace qm::platform {

namespace {

// The certificate check's functions, with the index under which an SSL context of libcurl's
// holds its transfer's recorder.
struct Tls : OpenSslTls {
  int recorderIndex;
};

Result<Tls> loadTls() {
  const Result<OpenSslTls>& bound = openSslTls();
  if (!bound) return fail(bound.error());
  Tls t{*bound, -1};
  t.recorderIndex = t.newDataIndex(CRYPTO_EX_INDEX_SSL_CTX, 0, nullptr, nullptr, nullptr, nullptr);
  if (t.recorderIndex < 0) return fail(Error::make("no SSL context data index"));
  return t;
}

const Result<Tls>& tls() {
  static const Result<Tls> loaded = loadTls();
  return loaded;
}

std::string bytesOf(const Tls& t, const ASN1_STRING* text) {
  const unsigned char* data = t.stringData(text);
  const int length = t.stringLength(text);
  if (data == nullptr || length <= 0) return {};
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

// The last entry of kind `nid` in `name` (the most specific one), as UTF-8.
std::string nameEntry(const Tls& t, const X509_NAME* name, int nid) {
  if (name == nullptr) return {};
  int last = -1;
  for (int i = t.nameIndex(name, nid, -1); i >= 0; i = t.nameIndex(name, nid, i)) last = i;
  if (last < 0) return {};
  unsigned char* utf8 = nullptr;
  const int length = t.stringToUtf8(&utf8, t.entryData(t.nameEntry(name, last)));
  if (length < 0 || utf8 == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  t.free(utf8, __FILE__, __LINE__);
  return out;
}

// An authority without a common name is known by its organisation.
std::string authorityName(const Tls& t, const X509_NAME* name) {
  std::string common = nameEntry(t, name, NID_commonName);
  return common.empty() ? nameEntry(t, name, NID_organizationName) : common;
}

std::optional<std::chrono::year_month_day> dateOf(const Tls& t, const ASN1_TIME* time) {
  std::tm parts{};
  if (time == nullptr || t.timeToTm(time, &parts) != 1) return std::nullopt;
  return std::chrono::year_month_day{std::chrono::year(parts.tm_year + 1900),
                                     std::chrono::month(static_cast<unsigned>(parts.tm_mon + 1)),
                                     std::chrono::day(static_cast<unsigned>(parts.tm_mday))};
}

struct NamesFree {
  void operator()(GENERAL_NAMES* names) const { tls()->freeNames(names); }
};

std::optional<std::string> addressText(const Tls& t, const ASN1_OCTET_STRING* address) {
  const std::string bytes = bytesOf(t, address);
  char text[INET6_ADDRSTRLEN] = "";
  const int family = bytes.size() == 4 ? AF_INET : bytes.size() == 16 ? AF_INET6 : 0;
  if (family == 0 || ::inet_ntop(family, bytes.data(), text, sizeof text) == nullptr) {
    return std::nullopt;
  }
  return std::string(text);
}

// The host names and addresses of the subject alternative names; the common name when there
// are none, as the host name check reads it.
std::vector<std::string> namesOf(const Tls& t, X509* certificate) {
  std::vector<std::string> names;
  std::unique_ptr<GENERAL_NAMES, NamesFree> alternatives(static_cast<GENERAL_NAMES*>(
      t.extension(certificate, NID_subject_alt_name, nullptr, nullptr)));
  if (alternatives) {
    const auto* stack = reinterpret_cast<const OPENSSL_STACK*>(alternatives.get());
    for (int i = 0, n = t.stackSize(stack); i < n; ++i) {
      const auto* name = static_cast<const GENERAL_NAME*>(t.stackValue(stack, i));
      if (name->type == GEN_DNS) {
        names.push_back(bytesOf(t, name->d.dNSName));
      } else if (name->type == GEN_IPADD) {
        if (std::optional<std::string> text = addressText(t, name->d.iPAddress)) {
          names.push_back(*text);
        }
      }
    }
  }
  if (names.empty()) {
    std::string common = nameEntry(t, t.subjectName(certificate), NID_commonName);
    if (!common.empty()) names.push_back(std::move(common));
  }
  return names;
}

// OpenSSL's own verdict on the certificate's names; an error of the check is no verdict.
bool hostMismatch(const Tls& t, X509* certificate, const std::string& host) {
  unsigned char address[16];
  const bool isAddress = ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
                         ::inet_pton(AF_INET6, host.c_str(), address) == 1;
  const int matched = isAddress ? t.checkAddress(certificate, host.c_str(), 0)
                                : t.checkHost(certificate, host.data(), host.size(),
                                              X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr);
  return matched == 0;
}

}  // namespace

bool CertificateRecorder::fits(const char* sslVersion) {
  if (sslVersion == nullptr) return false;
  // A libcurl built with several TLS libraries names them all, the ones not in use in
  // parentheses; any other library's SSL context is no OpenSSL SSL_CTX.
  const std::string openssl = "OpenSSL/" + std::to_string(OPENSSL_VERSION_MAJOR) + ".";
  return std::string_view(sslVersion).starts_with(openssl) && tls().has_value();
}

void CertificateRecorder::install(CURL* handle) {
  if (!fits(curlSslVersion)) return;
  if (curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &CertificateRecorder::onSslContext) !=
          CURLE_OK ||
      curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this) != CURLE_OK) {
    (void)curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION,
                           static_cast<curl_ssl_ctx_callback>(nullptr));
  }
}

std::vector<CertificateReason> CertificateRecorder::reasons() const {
  std::optional<CertificateProblem> found = problem();
  if (!found) return {};
  return {*found};
}

CURLcode CertificateRecorder::onSslContext(CURL*, void* sslContext, void* recorder) noexcept {
  const Tls& t = *tls();
  auto* context = static_cast<SSL_CTX*>(sslContext);
  auto* self = static_cast<CertificateRecorder*>(recorder);
  // Without its recorder attached the callback could not find it: the context stays as it is.
  if (t.contextSetData(context, t.recorderIndex, self) != 1) return CURLE_OK;
  self->previous_ = t.contextVerifyCallback(context);
  t.contextSetVerify(context, t.contextVerifyMode(context), &CertificateRecorder::onVerify);
  return CURLE_OK;
}

int CertificateRecorder::onVerify(int preverifyOk, X509_STORE_CTX* store) noexcept {
  const Tls& t = *tls();
  auto* ssl = static_cast<SSL*>(t.storeData(store, t.storeSslIndex()));
  auto* self =
      ssl == nullptr
          ? nullptr
          : static_cast<CertificateRecorder*>(t.contextData(t.contextOf(ssl), t.recorderIndex));
  if (self == nullptr) return preverifyOk;
  self->record(preverifyOk, store);
  // The verdict stays OpenSSL's, or that of the callback libcurl set itself.
  return self->previous_ != nullptr ? self->previous_(preverifyOk, store) : preverifyOk;
}

void CertificateRecorder::record(int preverifyOk, X509_STORE_CTX* store) {
  const Tls& t = *tls();
  X509* certificate = t.storeCertificate(store);
  if (certificate == nullptr) return;
  const int depth = t.storeDepth(store);
  if (depth == 0 && !leaf_) {
    leaf_ = Leaf{namesOf(t, certificate), hostMismatch(t, certificate, host_)};
  }
  if (preverifyOk == 0 && !refusal_) {
    refusal_ = Refusal{t.storeError(store),
                       depth,
                       authorityName(t, t.subjectName(certificate)),
                       authorityName(t, t.issuerName(certificate)),
                       dateOf(t, t.notBefore(certificate)),
                       dateOf(t, t.notAfter(certificate))};
  }
}

std::optional<CertificateProblem> CertificateRecorder::problem() const {
  using Kind = CertificateProblem::Kind;
  if (refusal_) {
    const Refusal& r = *refusal_;
    const std::string authority = r.depth > 0 ? r.subject : std::string();
    switch (r.error) {
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      case X509_V_ERR_CERT_UNTRUSTED:
        return CertificateProblem{.kind = Kind::kUntrustedIssuer, .issuer = r.issuer};
      case X509_V_ERR_CERT_HAS_EXPIRED:
        if (!r.notAfter) return std::nullopt;
        return CertificateProblem{
            .kind = Kind::kExpired, .date = *r.notAfter, .authority = authority};
      case X509_V_ERR_CERT_NOT_YET_VALID:
        if (!r.notBefore) return std::nullopt;
        return CertificateProblem{
            .kind = Kind::kNotYetValid, .date = *r.notBefore, .authority = authority};
      case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return CertificateProblem{
            .kind = Kind::kWrongSignature, .issuer = r.issuer, .authority = authority};
      case X509_V_ERR_HOSTNAME_MISMATCH:
        if (!leaf_) return std::nullopt;
        return CertificateProblem{.kind = Kind::kOtherHost, .names = leaf_->names, .host = host_};
      default:
        return std::nullopt;
    }
  }
  // libcurl checks the host name itself once OpenSSL has accepted the chain: a peer
  // verification that failed past an accepted chain failed there, which OpenSSL's own check of
  // the names must confirm.
  if (leaf_ && leaf_->hostMismatch) {
    return CertificateProblem{.kind = Kind::kOtherHost, .names = leaf_->names, .host = host_};
  }
  return std::nullopt;
}

}  // namespace qm::platform
