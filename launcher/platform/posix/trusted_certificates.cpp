// The file of certificates OpenSSL trusts on POSIX systems: SSL_CERT_FILE, else the default
// file of the system's libcrypto, asked of the library loaded at run time.
#include "launcher/platform/trusted_certificates.h"

#include <openssl/opensslv.h>
#include <openssl/x509.h>

#include "launcher/platform/filesystem.h"
#include "launcher/platform/posix/system_library.h"
#include "launcher/platform/process.h"

namespace qm::platform {

namespace {

// The default certificate file libcrypto was built with, or nothing without the library.
std::optional<std::string> defaultCertificateFile() {
#ifdef __APPLE__
  const std::string name = "libcrypto." + std::to_string(OPENSSL_VERSION_MAJOR) + ".dylib";
#else
  const std::string name = "libcrypto.so." + std::to_string(OPENSSL_VERSION_MAJOR);
#endif
  Result<SystemLibrary> lib = SystemLibrary::open(name);
  if (!lib) return std::nullopt;
  Result<decltype(&X509_get_default_cert_file)> file =
      lib->function<decltype(&X509_get_default_cert_file)>("X509_get_default_cert_file");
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
