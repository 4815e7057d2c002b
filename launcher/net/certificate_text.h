// A refused server certificate in words, for the download's error line: what the round trip
// found out about it, composed into one clause.
#pragma once

#include <string>
#include <vector>

#include "launcher/platform/round_trip.h"

namespace qm::net {

/// The problem in words, such as `the certificate was issued by "Corp CA", which this system
/// does not trust` or `the certificate expired on 2025-01-31`. Names and texts from the
/// certificate are quoted as they are; the caller escapes what it prints.
std::string describeCertificateProblem(const platform::CertificateProblem& problem);

/// Each reason in words (the system's own words as they are), joined by "; ".
std::string describeCertificateRefusal(const std::vector<platform::CertificateReason>& reasons);

}  // namespace qm::net
