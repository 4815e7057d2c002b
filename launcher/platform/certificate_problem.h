// Why a server's certificate was refused, as the platform's TLS layer tells it, and the words
// the download's error line uses for it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qm {

/// The facts of a refused certificate that tell a user what to ask for.
struct CertificateProblem {
  enum class Kind {
    /// Issued by an authority that is not in the system's trust store.
    kUntrustedIssuer,
    /// Valid until `date`, which has passed.
    kExpired,
    /// Valid only from `date`, which has not come yet.
    kNotYetValid,
    /// Issued for `names`, none of which is `host`.
    kOtherHost,
  };
  Kind kind = Kind::kUntrustedIssuer;
  /// The common name of the issuing authority; empty when it has none.
  std::string issuer{};
  /// For kExpired and kNotYetValid: the end or the start of the validity, as a date in UTC.
  std::chrono::year_month_day date{};
  /// For kExpired and kNotYetValid: the common name of the authority whose own certificate is
  /// out of date, when that is not the server's certificate but one of its chain.
  std::string authority{};
  /// For kOtherHost: the host names and addresses the certificate is for.
  std::vector<std::string> names{};
  /// For kOtherHost: the host of the URL.
  std::string host{};
};

/// The problem in words, such as `the certificate was issued by "Corp CA", which this system
/// does not trust` or `the certificate expired on 2025-01-31`. Names and texts from the
/// certificate are quoted as they are; the caller escapes what it prints.
std::string describeCertificateProblem(const CertificateProblem& problem);

}  // namespace qm
