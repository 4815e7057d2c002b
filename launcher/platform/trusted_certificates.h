// The certificates the system trusts, as a file a program with its own list can add to it.
// Implemented in posix/trusted_certificates.cpp and win32/trusted_certificates.cpp.
#pragma once

#include <optional>
#include <string>

namespace qm::platform {

/// A file of PEM certificates that the system trusts, or nothing. Windows: the certificates of
/// the current user's trusted root store as the system sees it (the user's, the machine's and
/// the group policy's), written whole to `rootsFile`, readable by its owner alone; nothing when
/// the store is empty or cannot be read or the file cannot be written. POSIX: the file OpenSSL
/// reads, SSL_CERT_FILE when set, else its default certificate file where that exists;
/// `rootsFile` is not used.
std::optional<std::string> trustedCertificateFile(const std::string& rootsFile);

}  // namespace qm::platform
