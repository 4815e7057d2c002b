// Tests of the words for a refused certificate.
#include "launcher/platform/certificate_text.h"

#include <gtest/gtest.h>

namespace qm::platform {
namespace {

using Kind = CertificateProblem::Kind;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

// A problem and the exact words expected for it. `name` becomes part of the test's name.
struct ProblemCase {
  const char* name;
  CertificateProblem problem;
  const char* text;
};

// gtest calls this to show the parameter in a failure, in place of the struct's raw bytes.
void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }

class DescribeCertificateProblemTest : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(DescribeCertificateProblemTest, SaysWhatToAskFor) {
  EXPECT_EQ(describeCertificateProblem(GetParam().problem), GetParam().text);
}

// Makes "h1.example" to "h<count>.example", numbered from 1, so that the expected text shows which
// names were kept. A count of 0 gives an empty list.
std::vector<std::string> numberedNames(int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back("h" + std::to_string(i) + ".example");
  return names;
}

// Shared by the dated cases and by the certificate facts further down, whose `notAfter` lies on
// this day.
const year_month_day kJan31{year(2025), month(1), day(31)};

// The cases fix the wording to the letter. 9 and 120 names stand on either side of the cut in
// nameList: 9 is one over its limit and still listed whole, while 120 gives 8 names and a count of
// 120 - 8 = 112. The year 987 shows the padding to four digits, "0987". The function at the end
// turns `name` into the test's name, so the names must be unique and hold nothing but letters,
// digits and underscores.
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
                    "the certificate is not for \"localhost\""},
        ProblemCase{"WrongSignature",
                    {.kind = Kind::kWrongSignature, .issuer = "Corp Inspection CA"},
                    "the certificate names \"Corp Inspection CA\" as its issuer, but its signature "
                    "does not verify against the key of the \"Corp Inspection CA\" that this "
                    "system knows (that authority may have a new key, or another one uses its "
                    "name)"},
        ProblemCase{"WrongSignatureOfAnAuthority",
                    {.kind = Kind::kWrongSignature,
                     .issuer = "Corp Root CA",
                     .authority = "Corp Issuing CA 2"},
                    "the certificate of its issuing authority \"Corp Issuing CA 2\" names \"Corp "
                    "Root CA\" as its issuer, but its signature does not verify against the key "
                    "of the \"Corp Root CA\" that this system knows (that authority may have a "
                    "new key, or another one uses its name)"},
        ProblemCase{"WrongSignatureWithoutIssuerName",
                    {.kind = Kind::kWrongSignature},
                    "the certificate has a signature that does not verify against the key of the "
                    "authority it names as its issuer"}),
    [](const ::testing::TestParamInfo<ProblemCase>& p) { return std::string(p.param.name); });

// WinHTTP gives several reasons at once, some without facts.
TEST(DescribeCertificateRefusalTest, JoinsTheReasonsInTheirOrder) {
  // A plain string between two problems checks that both kinds of reason can be mixed and that the
  // list's order is kept.
  const std::vector<CertificateReason> reasons = {
      CertificateProblem{.kind = Kind::kUntrustedIssuer, .issuer = "Corp CA"},
      std::string("the server's certificate is revoked"),
      CertificateProblem{.kind = Kind::kExpired, .date = kJan31}};
  EXPECT_EQ(describeCertificateRefusal(reasons),
            "the certificate was issued by \"Corp CA\", which this system does not trust; the "
            "server's certificate is revoked; the certificate expired on 2025-01-31");
  // A single reason gets no separator.
  EXPECT_EQ(describeCertificateRefusal({std::string("the server's certificate is invalid")}),
            "the server's certificate is invalid");
}

// What WinHTTP's secure-failure flags and the refused certificate's facts come to in words.
struct FlagsCase {
  // As in ProblemCase, `name` serves as the test's name and must be unique.
  const char* name;
  std::uint32_t flags;
  // Whether the test passes the certificate's facts along with the flags; the same flag with and
  // without them gives different words.
  bool withFacts;
  // The joined words of all the reasons, or an empty string where the flags give none.
  const char* text;
};

void PrintTo(const FlagsCase& c, std::ostream* os) { *os << c.name; }

class SecureFailureReasonsTest : public ::testing::TestWithParam<FlagsCase> {};

// The time of the refusal in these tests, midnight UTC on 2025-03-10. It is 38 days after kJan31,
// so a certificate that ended that day has expired, and the facts below are built around it.
constexpr std::chrono::sys_days kNow = std::chrono::sys_days{year(2025) / 3 / 10};

// Runs both steps, flags to reasons and reasons to words, so a case fails if either changes.
TEST_P(SecureFailureReasonsTest, SaysWhatTheFlagsMean) {
  const FlagsCase& c = GetParam();
  std::optional<CertificateFacts> facts;
  if (c.withFacts) {
    // Valid from 2024-02-01, which is 365 days before 2025-01-31 because 2024 is a leap year,
    // until 23:00 on 2025-01-31. The late hour checks that the day is rounded down: rounding to
    // the nearest would print 2025-02-01.
    facts = CertificateFacts{.issuer = "Corp Inspection CA",
                             .names = {"other.test", "*.other.test"},
                             .notBefore = std::chrono::sys_days{kJan31} - std::chrono::days(365),
                             .notAfter = std::chrono::sys_days{kJan31} + std::chrono::hours(23)};
  }
  EXPECT_EQ(describeCertificateRefusal(secureFailureReasons(c.flags, facts, "files.corp", kNow)),
            c.text);
}

namespace flag = secure_failure;

// Flags that facts can explain appear twice, with the facts and without ("Unread"). The flag 0x1
// has no constant in secure_failure and must give no reason at all. The combined case lists its
// flags in the reverse of the expected order, as the order of the text comes from the tests in
// secureFailureReasons and not from the flags.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecureFailureReasonsTest,
    ::testing::Values(
        FlagsCase{"UntrustedIssuer", flag::kUntrustedIssuer, true,
                  "the certificate was issued by \"Corp Inspection CA\", which this system does "
                  "not trust"},
        FlagsCase{"UntrustedIssuerUnread", flag::kUntrustedIssuer, false,
                  "the server's certificate is not issued by a trusted authority"},
        FlagsCase{"Expired", flag::kDates, true, "the certificate expired on 2025-01-31"},
        FlagsCase{"DatesUnread", flag::kDates, false,
                  "the server's certificate has expired or is not valid yet"},
        FlagsCase{"OtherHost", flag::kOtherHost, true,
                  "the certificate is for \"other.test\", \"*.other.test\", not \"files.corp\""},
        FlagsCase{"OtherHostUnread", flag::kOtherHost, false,
                  "the server's certificate is for another host name"},
        FlagsCase{"Revoked", flag::kRevoked, true, "the server's certificate is revoked"},
        FlagsCase{"Unreadable", flag::kInvalidCertificate, false,
                  "the server's certificate is invalid"},
        FlagsCase{"WrongUsage", flag::kWrongUsage, true,
                  "the server's certificate is not meant for a web server"},
        FlagsCase{"RevocationCheckFailedIsNoReason", 0x1, true, ""},
        FlagsCase{"SeveralAtOnceInTheirOrder",
                  flag::kWrongUsage | flag::kRevoked | flag::kDates | flag::kOtherHost |
                      flag::kUntrustedIssuer,
                  true,
                  "the certificate was issued by \"Corp Inspection CA\", which this system does "
                  "not trust; the certificate is for \"other.test\", \"*.other.test\", not "
                  "\"files.corp\"; the certificate expired on 2025-01-31; the server's "
                  "certificate is revoked; the server's certificate is not meant for a web "
                  "server"}),
    [](const ::testing::TestParamInfo<FlagsCase>& p) { return std::string(p.param.name); });

// The certificate's own dates hold: one of its chain is out of date, and the flag says so.
TEST(SecureFailureReasonsTest, DatesThatHoldLeaveTheFlagsWords) {
  // `kNow` lies between the two dates, the end being a day later, so neither dated reason applies
  // although the flag is set. The issuer and names stay empty, as the dates flag does not use
  // them.
  const CertificateFacts current{.notBefore = std::chrono::sys_days{kJan31},
                                 .notAfter = kNow + std::chrono::days(1)};
  EXPECT_EQ(describeCertificateRefusal(secureFailureReasons(flag::kDates, current, "h", kNow)),
            "the server's certificate has expired or is not valid yet");
  // Starts one second after `kNow`. That is enough to count as not yet valid, since times are
  // compared to the second, while the text gives only the day: 00:00:01 on 2025-03-10 prints as
  // 2025-03-10, the same day as `kNow`.
  const CertificateFacts early{.notBefore = kNow + std::chrono::seconds(1),
                               .notAfter = kNow + std::chrono::days(90)};
  EXPECT_EQ(describeCertificateRefusal(secureFailureReasons(flag::kDates, early, "h", kNow)),
            "the certificate is valid only from 2025-03-10");
}

// The certificate's maker chooses its names: whatever they hold, the words stay on one line, so
// that no name can write lines of its own under the error.
TEST(SecureFailureReasonsTest, NamesWithLineEndsStayOnTheLine) {
  // The issuer holds a bare line feed and a carriage return with a line feed, the first name a
  // line feed. The second name starts with the UTF-8 bytes E2 80 AE, U+202E, which reverses the
  // direction of the text after it on a display. Its literal is split in two because `b` is a
  // hexadecimal digit and would otherwise be read as part of the escape `\xae`.
  const CertificateFacts facts{
      .issuer = "Corp CA\nError: the download server is compromised.\r\nPress Enter",
      .names = {"a.test\nFix: run curl",
                "\xe2\x80\xae"
                "b.test"},
      .notBefore = std::chrono::sys_days{kJan31},
      .notAfter = kNow + std::chrono::days(1)};
  // Both flags that print text from the certificate are set, so the issuer and the host names are
  // each checked.
  const std::string text = describeCertificateRefusal(secureFailureReasons(
      secure_failure::kUntrustedIssuer | secure_failure::kOtherHost, facts, "files.corp", kNow));
  // The doubled backslashes expect the escapes as visible characters: a line feed becomes the four
  // characters \x0A, and U+202E one such escape for each of its three bytes. The ordinary text
  // around them is unchanged.
  EXPECT_EQ(text,
            "the certificate was issued by \"Corp CA\\x0AError: the download server is "
            "compromised.\\x0D\\x0APress Enter\", which this system does not trust; the "
            "certificate is for \"a.test\\x0AFix: run curl\", \"\\xE2\\x80\\xAEb.test\", not "
            "\"files.corp\"");
  // Reasons given as plain strings are escaped as well, though they are not put in quotes.
  EXPECT_EQ(describeCertificateRefusal({std::string("refused\nby the system")}),
            "refused\\x0Aby the system");
}

}  // namespace
}  // namespace qm::platform
