// The file of certificates OpenSSL trusts on POSIX systems: SSL_CERT_FILE, else the default
// file of the system's libcrypto, asked of the library loaded at run time.
#include "launcher/platform/trusted_certificates.h"

#include "launcher/platform/filesystem.h"
#include "launcher/platform/posix/openssl.h"
#include "launcher/platform/process.h"

namespace qm::platform {

namespace {

// The default certificate file libcrypto was built with, or nothing without the library.
std::optional<std::string> defaultCertificateFile() {
  const Result<decltype(&X509_get_default_cert_file)>& file = openSslDefaultCertificateFile();
  if (!file) return std::nullopt;
  const char* path = (*file)();
  if (path == nullptr || *path == '\0') return std::nullopt;
  return std::string(path);
}

}  // namespace

std::optional<std::string> trustedCertificateFile(const std::string& /*rootsFile*/) {
  if (std::optional<std::string> named = getEnv("SSL_CERT_FILE"); named && !named->empty()) {
    return named;
  }
  std::optional<std::string> file = defaultCertificateFile();
  if (!file || statPath(*file)) return std::nullopt;
  return file;
}

}  // namespace qm::platform
