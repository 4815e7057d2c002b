// A refused server certificate in words, for the download's error line: what the round trip
// found out about it, composed into one clause.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher/platform/round_trip.h"

namespace qm::platform {

/// The reasons for a refused certificate that WinHTTP's secure-failure flags stand for, with
/// the values of its WINHTTP_CALLBACK_STATUS_FLAG_ constants. Revocation is never queried, so
/// the flag for a failed revocation check is not among them.
namespace secure_failure {
inline constexpr std::uint32_t kInvalidCertificate = 0x2;
inline constexpr std::uint32_t kRevoked = 0x4;
inline constexpr std::uint32_t kUntrustedIssuer = 0x8;
inline constexpr std::uint32_t kOtherHost = 0x10;
inline constexpr std::uint32_t kDates = 0x20;
inline constexpr std::uint32_t kWrongUsage = 0x40;
}  // namespace secure_failure

/// What a refused certificate says of itself, as the system reads it.
struct CertificateFacts {
  /// The common name of its issuer; empty when it has none.
  std::string issuer{};
  /// The host names and addresses it is for.
  std::vector<std::string> names{};
  std::chrono::sys_seconds notBefore{};
  std::chrono::sys_seconds notAfter{};
};

/// Why a certificate for `host` was refused at `now`, from the secure-failure `flags` and,
/// where the system handed it out, the certificate's facts: the facts for the flags that they
/// explain, the flag's own meaning otherwise, in the order untrusted issuer, other host, dates,
/// revoked, unreadable, wrong use.
std::vector<CertificateReason> secureFailureReasons(std::uint32_t flags,
                                                    const std::optional<CertificateFacts>& facts,
                                                    const std::string& host,
                                                    std::chrono::sys_seconds now);

/// The problem in words, such as `the certificate was issued by "Corp CA", which this system
/// does not trust` or `the certificate expired on 2025-01-31`. Names and texts from the
/// certificate are quoted with their controls escaped (escapeControls), so that they stay on
/// the line.
std::string describeCertificateProblem(const CertificateProblem& problem);

/// Each reason in words (the system's own words, their controls escaped), joined by "; ".
std::string describeCertificateRefusal(const std::vector<CertificateReason>& reasons);

}  // namespace qm::platform
