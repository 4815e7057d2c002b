// Tests of the certificate facts recorded from OpenSSL's verification.
#include "launcher/platform/posix/tls_verify.h"

#include <gtest/gtest.h>
#include <openssl/opensslv.h>

namespace qm::platform {
namespace {

TEST(CertificateRecorderTest, FitsOnlyTheOpenSslInUse) {
  const std::string major = std::to_string(OPENSSL_VERSION_MAJOR);
  EXPECT_TRUE(CertificateRecorder::fits(("OpenSSL/" + major + ".0.19").c_str()));
  EXPECT_TRUE(CertificateRecorder::fits(("OpenSSL/" + major + ".1.4 (GnuTLS/3.7.9)").c_str()));
  // A libcurl with several TLS libraries puts the ones it does not use in parentheses.
  EXPECT_FALSE(CertificateRecorder::fits(("(OpenSSL/" + major + ".0.19) GnuTLS/3.7.9").c_str()));
  EXPECT_FALSE(CertificateRecorder::fits(
      ("OpenSSL/" + std::to_string(OPENSSL_VERSION_MAJOR + 1) + ".0.0").c_str()));
  EXPECT_FALSE(CertificateRecorder::fits("OpenSSL/1.1.1w"));
  EXPECT_FALSE(CertificateRecorder::fits("GnuTLS/3.7.9"));
  EXPECT_FALSE(CertificateRecorder::fits("wolfSSL/5.5.4"));
  EXPECT_FALSE(CertificateRecorder::fits("LibreSSL/3.8.2"));
  EXPECT_FALSE(CertificateRecorder::fits(nullptr));
}

}  // namespace
}  // namespace qm::platform
