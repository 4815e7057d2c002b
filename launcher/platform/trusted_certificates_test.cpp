// Tests of the file of certificates the system trusts: SSL_CERT_FILE or OpenSSL's own file on
// POSIX, the user's root store written whole beside the record on Windows.
#include "launcher/platform/trusted_certificates.h"

#include <gtest/gtest.h>

#include "launcher/platform/filesystem.h"
#include "launcher/testing/saved_variable.h"
#include "launcher/testing/temp_dir.h"

#ifndef _WIN32
#include <openssl/x509.h>
#endif

namespace qm::platform {
namespace {

using qm::testing::SavedVariable;

#ifdef _WIN32

// Checks which certificate file is handed out, by rules that differ per system, so each build
// compiles only its own half. On Windows the tests export the root store into a temporary folder
// and read it back through contents, which turns a missing or unreadable file into an empty string
// that the PEM checks then reject. On POSIX they change SSL_CERT_FILE and expect a path or
// nothing, with no file written.
std::string contents(const std::string& path) {
  Result<std::optional<std::string>> text = readSettingsFile(path);
  return text && *text ? **text : std::string();
}

TEST(TrustedCertificateFileTest, WritesTheRootStoreWholeInPlaceOfTheOldFile) {
  qm::testing::TempDir dir;
  const std::string roots = dir.join(".quillmoor.roots.pem");
  dir.write(".quillmoor.roots.pem", "left by an earlier start, longer than nothing at all");
  // Leftovers of both names are there beforehand: neither may stop the export or show up in its
  // result.
  dir.write(".quillmoor.roots.pem.new", "cut short");
  ASSERT_EQ(trustedCertificateFile(roots), roots);
  const std::string pem = contents(roots);
  // Wine fills the store with the host's roots, as Windows ships its own.
  EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----\n")) << pem.substr(0, 80);
  EXPECT_TRUE(pem.ends_with("-----END CERTIFICATE-----\n"));
  EXPECT_EQ(pem.find('\r'), std::string::npos);
  EXPECT_EQ(pem.find("earlier start"), std::string::npos);
  // statPath is true when it fails, so this says that the ".new" file is gone.
  EXPECT_TRUE(statPath(roots + ".new"));
}

TEST(TrustedCertificateFileTest, AFileThatCannotBeWrittenSetsNothing) {
  qm::testing::TempDir dir;
  EXPECT_EQ(trustedCertificateFile(dir.join("missing\\.quillmoor.roots.pem")), std::nullopt);
  // A folder now has the name the file should get; it must survive the failed attempt, with no
  // ".new" file left beside it.
  ASSERT_FALSE(createDirectories(dir.join("folder.pem"), 0755));
  EXPECT_EQ(trustedCertificateFile(dir.join("folder.pem")), std::nullopt);
  EXPECT_TRUE(isDirectory(dir.join("folder.pem")));
  EXPECT_TRUE(statPath(dir.join("folder.pem.new")));
}

#else

TEST(TrustedCertificateFileTest, NamesSslCertFileOrOpensslsDefaultFile) {
  SavedVariable file("SSL_CERT_FILE");
  qm::testing::TempDir dir;
  const std::string roots = dir.join(".quillmoor.roots.pem");
  ASSERT_FALSE(setEnv("SSL_CERT_FILE", "/named/as/it/is.pem"));
  EXPECT_EQ(trustedCertificateFile(roots), "/named/as/it/is.pem");
  // An empty value counts as unset, so OpenSSL's default file decides. Whether that exists depends
  // on the machine, hence the two branches.
  ASSERT_FALSE(setEnv("SSL_CERT_FILE", ""));
  const std::string fallback = X509_get_default_cert_file();
  if (statPath(fallback)) {
    EXPECT_EQ(trustedCertificateFile(roots), std::nullopt);
  } else {
    EXPECT_EQ(trustedCertificateFile(roots), fallback);
  }
  EXPECT_TRUE(statPath(roots)) << "no file is written";
}

#endif

}  // namespace
}  // namespace qm::platform
