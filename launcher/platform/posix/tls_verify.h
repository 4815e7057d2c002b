// What OpenSSL's verification of a server's certificate found, recorded through libcurl's SSL
// context hook without changing a single verdict.
#pragma once

#include <curl/curl.h>
#include <openssl/ossl_typ.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "launcher/platform/round_trip.h"

namespace qm::platform {

/// Records, for one transfer, the certificate that OpenSSL refused and the server's own. Call
/// install() on the transfer's handle; the recorder must outlive the handle.
class CertificateRecorder {
 public:
  /// For a transfer to `host`: the URL's host name or address (an IPv6 one without brackets).
  explicit CertificateRecorder(std::string host) : host_(std::move(host)) {}

  /// Whether the hook fits a libcurl whose TLS library is `sslVersion` (curl_version_info's
  /// ssl_version): its SSL context is then OpenSSL's, of the major version this program was
  /// built against, and libssl's and libcrypto's functions could be bound.
  static bool fits(const char* sslVersion);

  /// Hooks the recording verify callback into the SSL context of `handle`, where it fits the
  /// loaded libcurl (curlSslVersion). Elsewhere, or where libcurl refuses the hook, certificates
  /// are verified all the same, only without the facts.
  void install(CURL* handle);

  /// After a failed peer verification: why the certificate was refused; empty when nothing was
  /// recorded or the recorded facts do not tell.
  std::vector<CertificateReason> reasons() const;

  /// Whether OpenSSL's check of the chain refused a certificate, which ends the handshake.
  bool refusedChain() const { return refusal_.has_value(); }

 private:
  // A certificate that failed a check of the chain.
  struct Refusal {
    int error = 0;
    int depth = 0;
    std::string subject;
    std::string issuer;
    std::optional<std::chrono::year_month_day> notBefore;
    std::optional<std::chrono::year_month_day> notAfter;
  };
  // The server's own certificate, as the chain check saw it.
  struct Leaf {
    std::vector<std::string> names;
    bool hostMismatch = false;
  };

  // libcurl's CURLOPT_SSL_CTX_FUNCTION: installs onVerify into the new SSL context.
  static CURLcode onSslContext(CURL* handle, void* sslContext, void* recorder) noexcept;
  static int onVerify(int preverifyOk, X509_STORE_CTX* store) noexcept;
  std::optional<CertificateProblem> problem() const;
  void record(int preverifyOk, X509_STORE_CTX* store);

  std::string host_;
  std::optional<Refusal> refusal_;
  std::optional<Leaf> leaf_;
  int (*previous_)(int, X509_STORE_CTX*) = nullptr;
};

}  // namespace qm::platform
