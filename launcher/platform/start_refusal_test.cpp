// Tests of the advice on a start that application control or a scanner refused.
#include "launcher/platform/start_refusal.h"

#include <gtest/gtest.h>

#include <ostream>

#include "launcher/platform/process.h"
#include "launcher/testing/temp_dir.h"

namespace qm::platform {
namespace {

namespace rc = refusal_code;

// Checks the text advised for a refused program start, with a fake probe supplying the digest and
// the signature so that the expected strings can be written out in full. A table of codes runs
// through one parameterised test, which compares the first line and the rest separately. Single
// tests then cover a removed file, the signature wordings, a digest that cannot be read and codes
// that give no advice. The last test uses the real probe on a file it writes and on the running
// test executable.
constexpr const char* kPath = "C:\\Q\\node\\node.exe";
constexpr const char* kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Both functions ignore the path they are given, so nothing has to exist at kPath. The signature
// is captured by value and stays valid after this function returns.
RefusedFileProbe fakeProbe(Signature signature) {
  return {[](const std::string&) -> Result<std::string> { return std::string(kSha); },
          [signature](const std::string&) { return signature; }};
}

// Without a line break find gives npos, and substr then returns the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// One row of the table below. The name becomes the suffix of the test's name, and the test itself
// appends ": " and the path to refusedBy.
struct RefusalCase {
  const char* name;
  std::uint32_t code;
  // What the first line says of who refused the file, before its path.
  const char* refusedBy;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of its raw
// bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// The plain TEST cases below share this name but not this fixture; the table's cases are
// registered under the prefix "Codes/".
class StartRefusalAdviceTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(StartRefusalAdviceTest, NamesWhoRefusedWhichFileAndWhatToHandAnAdministrator) {
  const RefusalCase& c = GetParam();
  ASSERT_TRUE(isStartRefusal(c.code));
  const std::string advice = startRefusalAdvice(c.code, kPath, fakeProbe(Signature::kNotSigned));
  EXPECT_EQ(firstLine(advice), std::string(c.refusedBy) + ": " + kPath);
  // Were there no line break, npos + 1 would wrap to 0 and the whole advice would be compared,
  // which fails as it should.
  EXPECT_EQ(advice.substr(advice.find('\n') + 1),
            std::string("To have it allowed, give an administrator the file's path (") + kPath +
                "), its SHA-256 (" + kSha + ") and that it is not signed.");
}

// kVirusDeleted is not in this table because its second line is worded differently; it has a test
// of its own. Names must be unique and plain letters or digits, as GoogleTest builds test names
// from them.
INSTANTIATE_TEST_SUITE_P(
    Codes, StartRefusalAdviceTest,
    ::testing::Values(
        RefusalCase{"VirusInfected", rc::kVirusInfected,
                    "A virus scanner found a threat in the file and refused to start it"},
        RefusalCase{"DisabledByPolicy", rc::kDisabledByPolicy,
                    "A software restriction policy of this machine (AppLocker or Software "
                    "Restriction Policies) refused to start the file"},
        RefusalCase{"IntegrityPolicy", rc::kIntegrityPolicyViolation,
                    "Windows application control (App Control for Business, WDAC, or Smart App "
                    "Control) refused to start the file"},
        RefusalCase{"Malicious", rc::kReputationMalicious,
                    "Smart App Control refused to start the file, whose reputation is malicious"},
        RefusalCase{"Pua", rc::kReputationPua,
                    "Smart App Control refused to start the file as a potentially unwanted app"},
        RefusalCase{"DangerousExtension", rc::kReputationDangerousExtension,
                    "Smart App Control refused to start the file, whose type it blocks"},
        RefusalCase{"Offline", rc::kReputationOffline,
                    "Smart App Control refused to start the file because it could not reach its "
                    "reputation service (is the machine offline?)"},
        RefusalCase{"UnfriendlyFile", rc::kReputationUnfriendlyFile,
                    "Smart App Control refused to start the file, which it does not trust"},
        RefusalCase{"Unattainable", rc::kReputationUnattainable,
                    "Smart App Control refused to start the file, whose reputation it could not "
                    "tell"},
        RefusalCase{"ExplicitDeny", rc::kReputationExplicitDenyFile,
                    "Smart App Control refused to start the file, which a rule denies"}),
    [](const ::testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });

TEST(StartRefusalAdviceTest, AFileTheScannerRemovedIsNamedWithoutItsDigest) {
  RefusedFileProbe probe{[](const std::string&) -> Result<std::string> {
                           // Being called at all fails the test, which proves that the advice is
                           // made without trying to read the file.
                           ADD_FAILURE() << "a removed file is not read";
                           return fail(Error::make("gone"));
                         },
                         [](const std::string&) { return Signature::kUnknown; }};
  EXPECT_EQ(startRefusalAdvice(rc::kVirusDeleted, kPath, probe),
            std::string("A virus scanner found a threat in the file and removed it: ") + kPath +
                "\nAsk an administrator or the scanner's quarantine whether the file may be "
                "restored, and give them its path: " +
                kPath);
}

TEST(StartRefusalAdviceTest, SaysHowTheFileIsSignedOrWhyItsDigestIsMissing) {
  RefusedFileProbe probe = fakeProbe(Signature::kSigned);
  EXPECT_TRUE(startRefusalAdvice(rc::kDisabledByPolicy, kPath, probe)
                  .ends_with("and that it is signed (a valid signature)."));
  // Only this function of the probe is replaced, so the digest is still kSha.
  probe.signature = [](const std::string&) { return Signature::kInvalid; };
  EXPECT_TRUE(startRefusalAdvice(rc::kDisabledByPolicy, kPath, probe)
                  .ends_with("and that it is signed, but the signature does not verify."));
  probe.signature = [](const std::string&) { return Signature::kUnknown; };
  // The error's message is expected in the parentheses where the digest would stand, so an
  // unreadable file still gets the full advice.
  probe.sha256 = [](const std::string&) -> Result<std::string> {
    return fail(Error::make("held by another program"));
  };
  EXPECT_TRUE(startRefusalAdvice(rc::kDisabledByPolicy, kPath, probe)
                  .ends_with("its SHA-256 (cannot be read: held by another program) and that it "
                             "is signature not known."));
}

TEST(StartRefusalAdviceTest, OtherCodesHaveNone) {
  for (std::uint32_t code :
       {0u, 2u, 5u, 193u, 224u, 227u, 1259u, 1261u, 4550u, 4552u, 4560u, 4579u, 4583u}) {
    // The predicate and the advice must agree: a code that is no refusal gives an empty string.
    // The code is streamed because the loop would not otherwise show which one failed.
    EXPECT_FALSE(isStartRefusal(code)) << code;
    EXPECT_EQ(startRefusalAdvice(code, kPath, fakeProbe(Signature::kSigned)), "") << code;
  }
}

TEST(RefusedFileProbeTest, ReadsTheFilesDigestAndSignature) {
  qm::testing::TempDir dir;
  dir.write("refused.exe", "abc");
  const RefusedFileProbe probe = refusedFileProbe();
  Result<std::string> sha = probe.sha256(dir.join("refused.exe"));
  ASSERT_TRUE(sha) << sha.error().message();
  // The digest of exactly the three bytes "abc", in lower-case hex; a line end added to the file
  // would change it.
  EXPECT_EQ(*sha, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A file that is not there gives an error, not the digest of empty content.
  EXPECT_FALSE(probe.sha256(dir.join("missing.exe")));
  // The test executable, like every program this build makes, carries no signature.
  Result<std::string> self = executablePath();
  ASSERT_TRUE(self) << self.error().message();
#ifdef _WIN32
  EXPECT_EQ(probe.signature(*self), Signature::kNotSigned);
#else
  // Outside Windows the answer is unknown even for a file that exists.
  EXPECT_EQ(probe.signature(*self), Signature::kUnknown);
#endif
}

}  // namespace
}  // namespace qm::platform
