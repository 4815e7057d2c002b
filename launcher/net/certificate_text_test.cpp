// Tests of the words for a refused certificate.
#include "launcher/net/certificate_text.h"

#include <gtest/gtest.h>

namespace qm::net {
namespace {

using platform::CertificateProblem;
using Kind = CertificateProblem::Kind;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

// One certificate problem and the whole clause expected for it. Fields that a case leaves out keep
// their defaults, and some cases test just that, such as an untrusted issuer without a name.
struct ProblemCase {
  const char* name;
  CertificateProblem problem;
  const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ProblemCase. Without it a failure would show the parameter as raw bytes instead of the case's
// name.
void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }

class DescribeCertificateProblemTest : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(DescribeCertificateProblemTest, SaysWhatToAskFor) {
  // Compares the full text, so a change in quoting, punctuation or date format fails as well as
  // one in the words.
  EXPECT_EQ(describeCertificateProblem(GetParam().problem), GetParam().text);
}

// Makes distinct host names numbered from 1: a count of 3 gives h1.example, h2.example and
// h3.example. The numbers show in the expected text which names were kept and in what order.
std::vector<std::string> numberedNames(int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back("h" + std::to_string(i) + ".example");
  return names;
}

// Shared by the expiry cases and the joined reasons below. Its one-digit month shows that months
// are padded to two digits.
const year_month_day kJan31{year(2025), month(1), day(31)};

// The host lists fix where the text is cut: nine names are all shown, while of 120 the first eight
// are shown and the other 120 - 8 = 112 are counted. Year 987 must come out as 0987, padded to
// four digits. With no names given, the clause says only which host the certificate is not for.
// Designated initializers must follow the order in which CertificateProblem declares its fields,
// so a new case has to keep to it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescribeCertificateProblemTest,
    ::testing::Values(
        ProblemCase{"UntrustedIssuer",
                    {.kind = Kind::kUntrustedIssuer, .issuer = "Corp Inspection CA"},
                    "the certificate was issued by \"Corp Inspection CA\", which this system does "
                    "not trust"},
        ProblemCase{"IssuerWithoutName",
                    {.kind = Kind::kUntrustedIssuer},
                    "the certificate was issued by an authority that this system does not trust"},
        ProblemCase{"Expired",
                    {.kind = Kind::kExpired, .date = kJan31},
                    "the certificate expired on 2025-01-31"},
        ProblemCase{"ExpiredAuthority",
                    {.kind = Kind::kExpired, .date = kJan31, .authority = "Corp Issuing CA 2"},
                    "the certificate of its issuing authority \"Corp Issuing CA 2\" expired on "
                    "2025-01-31"},
        ProblemCase{
            "NotYetValid",
            {.kind = Kind::kNotYetValid, .date = year_month_day{year(987), month(12), day(5)}},
            "the certificate is valid only from 0987-12-05"},
        ProblemCase{"OneOtherHost",
                    {.kind = Kind::kOtherHost, .names = {"other.test"}, .host = "localhost"},
                    "the certificate is for \"other.test\", not \"localhost\""},
        ProblemCase{"OtherHosts",
                    {.kind = Kind::kOtherHost,
                     .names = {"a.example", "*.b.example", "192.0.2.7"},
                     .host = "c.example"},
                    "the certificate is for \"a.example\", \"*.b.example\", \"192.0.2.7\", not "
                    "\"c.example\""},
        ProblemCase{"NineHostsAllShown",
                    {.kind = Kind::kOtherHost, .names = numberedNames(9), .host = "x"},
                    "the certificate is for \"h1.example\", \"h2.example\", \"h3.example\", "
                    "\"h4.example\", \"h5.example\", \"h6.example\", \"h7.example\", "
                    "\"h8.example\", \"h9.example\", not \"x\""},
        ProblemCase{"ManyHostsCut",
                    {.kind = Kind::kOtherHost, .names = numberedNames(120), .host = "x"},
                    "the certificate is for \"h1.example\", \"h2.example\", \"h3.example\", "
                    "\"h4.example\", \"h5.example\", \"h6.example\", \"h7.example\", "
                    "\"h8.example\" and 112 other names, not \"x\""},
        ProblemCase{"NoHostNamed",
                    {.kind = Kind::kOtherHost, .host = "localhost"},
                    "the certificate is not for \"localhost\""}),
    [](const ::testing::TestParamInfo<ProblemCase>& p) { return std::string(p.param.name); });

// WinHTTP gives several reasons at once, some without facts.
TEST(DescribeCertificateRefusalTest, JoinsTheReasonsInTheirOrder) {
  // Mixes both forms of a reason: two problems to be put into words and, between them, a text that
  // must pass through unchanged. With the text in the middle, grouping the reasons by form would
  // break the expected order.
  const std::vector<platform::CertificateReason> reasons = {
      CertificateProblem{.kind = Kind::kUntrustedIssuer, .issuer = "Corp CA"},
      std::string("the server's certificate is revoked"),
      CertificateProblem{.kind = Kind::kExpired, .date = kJan31}};
  EXPECT_EQ(describeCertificateRefusal(reasons),
            "the certificate was issued by \"Corp CA\", which this system does not trust; the "
            "server's certificate is revoked; the certificate expired on 2025-01-31");
  // A single reason comes out without any separator.
  EXPECT_EQ(describeCertificateRefusal({std::string("the server's certificate is invalid")}),
            "the server's certificate is invalid");
}

}  // namespace
}  // namespace qm::net
