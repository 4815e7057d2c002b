// The words for a refused certificate, on both builds; the facts come from the round trip.
#include "launcher/platform/certificate_text.h"

#include <cstddef>
#include <variant>

#include "launcher/base/text.h"

namespace qm::platform {

namespace {

// A certificate may name hundreds of hosts (a content network's); the first few tell enough.
constexpr std::size_t kNamesShown = 8;

// A name from the certificate, which its maker chose: on one line, whatever it holds.
std::string quoted(const std::string& text) {
  // escapeControls works on the text alone; the surrounding quotes are added here, outside what it
  // sees.
  std::string out = "\"";
  out.append(escapeControls(text)).push_back('"');
  return out;
}

// Writes `value` in decimal with zeros in front up to `width` digits: 987 at width 4 gives "0987".
// A longer number is kept whole, never cut.
std::string digits(long value, std::size_t width) {
  std::string text = std::to_string(value < 0 ? -value : value);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  // The sign goes on after the padding and does not count towards the width: -5 at width 4 gives
  // "-0005".
  return value < 0 ? "-" + text : text;
}

// ISO 8601, YYYY-MM-DD.
std::string isoDate(const std::chrono::year_month_day& date) {
  return digits(static_cast<int>(date.year()), 4) + "-" +
         digits(static_cast<unsigned>(date.month()), 2) + "-" +
         digits(static_cast<unsigned>(date.day()), 2);
}

// The subject of the sentence: the server's own certificate, or the authority's when `authority`
// names one. The callers append a verb straight after it, so it must stay a singular noun phrase.
std::string whoseCertificate(const CertificateProblem& problem) {
  if (problem.authority.empty()) return "the certificate";
  return "the certificate of its issuing authority " + quoted(problem.authority);
}

std::string nameList(const std::vector<std::string>& names) {
  std::string out;
  // One name over the limit is still shown, since naming it takes no more room than counting it. 9
  // names are all listed; 10 give 8 "and 2 other names". The remainder is thus at least 2, and the
  // plural below always fits.
  const std::size_t shown = names.size() <= kNamesShown + 1 ? names.size() : kNamesShown;
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  if (shown < names.size()) out += " and " + std::to_string(names.size() - shown) + " other names";
  return out;
}

}  // namespace

// Gives a clause without a capital or full stop, because describeCertificateRefusal joins several
// with "; ". Missing facts choose a shorter wording, so an empty issuer or name list never shows
// up as empty quotes.
std::string describeCertificateProblem(const CertificateProblem& problem) {
  using Kind = CertificateProblem::Kind;
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a Kind is added.
  switch (problem.kind) {
    case Kind::kUntrustedIssuer:
      if (problem.issuer.empty()) {
        return "the certificate was issued by an authority that this system does not trust";
      }
      return "the certificate was issued by " + quoted(problem.issuer) +
             ", which this system does not trust";
    case Kind::kExpired:
      return whoseCertificate(problem) + " expired on " + isoDate(problem.date);
    case Kind::kNotYetValid:
      return whoseCertificate(problem) + " is valid only from " + isoDate(problem.date);
    case Kind::kOtherHost:
      if (problem.names.empty()) return "the certificate is not for " + quoted(problem.host);
      return "the certificate is for " + nameList(problem.names) + ", not " + quoted(problem.host);
    case Kind::kWrongSignature:
      if (problem.issuer.empty()) {
        return whoseCertificate(problem) +
               " has a signature that does not verify against the key of the authority it names "
               "as its issuer";
      }
      return whoseCertificate(problem) + " names " + quoted(problem.issuer) +
             " as its issuer, but its signature does not verify against the key of the " +
             quoted(problem.issuer) +
             " that this system knows (that authority may have a new key, or another one uses "
             "its name)";
  }
  // Reached only when `kind` holds a value that no case above names.
  return "the certificate was refused";
}

// Each flag is tested on its own, since several may be set at once. The order of the tests is the
// order of the reasons, whatever the bits' values. Bits without a constant in secure_failure are
// ignored, so flags of 0x1 alone give an empty list.
std::vector<CertificateReason> secureFailureReasons(std::uint32_t flags,
                                                    const std::optional<CertificateFacts>& facts,
                                                    const std::string& host,
                                                    std::chrono::sys_seconds now) {
  using Kind = CertificateProblem::Kind;
  std::vector<CertificateReason> reasons;
  if (flags & secure_failure::kUntrustedIssuer) {
    // Without facts there is no issuer to name, so the flag's plain meaning is given as a string.
    // A CertificateProblem here would have an empty issuer and lose the distinction between "not
    // read" and "has none".
    if (facts) {
      reasons.push_back(
          CertificateProblem{.kind = Kind::kUntrustedIssuer, .issuer = facts->issuer});
    } else {
      reasons.push_back("the server's certificate is not issued by a trusted authority");
    }
  }
  if (flags & secure_failure::kOtherHost) {
    if (facts) {
      reasons.push_back(
          CertificateProblem{.kind = Kind::kOtherHost, .names = facts->names, .host = host});
    } else {
      reasons.push_back("the server's certificate is for another host name");
    }
  }
  if (flags & secure_failure::kDates) {
    // The certificate's own dates may hold: the fault then lies with one of its chain, which
    // the flag does not name.
    const auto day = [](std::chrono::sys_seconds t) {
      // floor rounds towards the earlier day, so 2025-01-31 23:00 gives 2025-01-31. It does so for
      // times before 1970 too, where a truncating cast would give the day after.
      return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)};
    };
    // Both limits count as valid: a `now` equal to `notAfter` or `notBefore` takes neither dated
    // branch. The dates are compared to the second and reduced to days only for the text.
    if (facts && now > facts->notAfter) {
      reasons.push_back(CertificateProblem{.kind = Kind::kExpired, .date = day(facts->notAfter)});
    } else if (facts && now < facts->notBefore) {
      reasons.push_back(
          CertificateProblem{.kind = Kind::kNotYetValid, .date = day(facts->notBefore)});
    } else {
      // Used both without facts and when the certificate's own dates hold; in either case no date
      // is known that would explain the flag.
      reasons.push_back("the server's certificate has expired or is not valid yet");
    }
  }
  // This flag and the two below use fixed words even when facts are at hand, as CertificateFacts
  // has nothing that explains them.
  if (flags & secure_failure::kRevoked) reasons.push_back("the server's certificate is revoked");
  if (flags & secure_failure::kInvalidCertificate) {
    reasons.push_back("the server's certificate is invalid");
  }
  if (flags & secure_failure::kWrongUsage) {
    reasons.push_back("the server's certificate is not meant for a web server");
  }
  return reasons;
}

// An empty list gives an empty string, so a caller that wants some text for that case must supply
// it.
std::string describeCertificateRefusal(const std::vector<CertificateReason>& reasons) {
  std::string out;
  for (const CertificateReason& reason : reasons) {
    if (!out.empty()) out += "; ";
    if (const auto* problem = std::get_if<CertificateProblem>(&reason)) {
      out += describeCertificateProblem(*problem);
    } else {
      // Any reason that is not a CertificateProblem is taken to be a string; std::get throws for
      // another alternative, so adding one to CertificateReason needs a branch here. These words
      // are escaped but not quoted, unlike names from the certificate.
      out += escapeControls(std::get<std::string>(reason));
    }
  }
  return out;
}

}  // namespace qm::platform
