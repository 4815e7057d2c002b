// A program's start that Windows' application control or a virus scanner refused: which codes
// say so, and the advice that names the file and what an administrator needs to allow it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "launcher/base/error.h"

namespace qm::platform {

/// The Windows error codes of a refused start: ERROR_VIRUS_INFECTED and ERROR_VIRUS_DELETED,
/// ERROR_ACCESS_DISABLED_BY_POLICY, ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION, and the
/// ERROR_SYSTEM_INTEGRITY_REPUTATION_ codes after it (MALICIOUS, PUA, DANGEROUS_EXT, OFFLINE,
/// UNFRIENDLY_FILE, UNATTAINABLE, EXPLICIT_DENY_FILE), which mingw's winerror.h lacks.
namespace refusal_code {
inline constexpr std::uint32_t kVirusInfected = 225;
inline constexpr std::uint32_t kVirusDeleted = 226;
inline constexpr std::uint32_t kDisabledByPolicy = 1260;
inline constexpr std::uint32_t kIntegrityPolicyViolation = 4551;
inline constexpr std::uint32_t kReputationMalicious = 4556;
inline constexpr std::uint32_t kReputationPua = 4557;
inline constexpr std::uint32_t kReputationDangerousExtension = 4558;
inline constexpr std::uint32_t kReputationOffline = 4559;
inline constexpr std::uint32_t kReputationUnfriendlyFile = 4580;
inline constexpr std::uint32_t kReputationUnattainable = 4581;
inline constexpr std::uint32_t kReputationExplicitDenyFile = 4582;
}  // namespace refusal_code

/// Whether a file carries a valid signature.
enum class Signature {
  kSigned,
  kNotSigned,
  /// Signed, but the signature does not verify (altered file, untrusted or revoked signer).
  kInvalid,
  kUnknown,
};

/// Whether the file at `path` is signed, as the system verifies it (win32/file_signature.cpp:
/// WinVerifyTrust from wintrust.dll, the revocation lists not asked); kUnknown on POSIX
/// (posix/file_signature.cpp), where programs carry no signature.
Signature fileSignature(const std::string& path);

/// How the facts of a refused file are found; the system's by default (refusedFileProbe()).
struct RefusedFileProbe {
  /// The file's SHA-256 in lower case hex; the error says why it cannot be read.
  std::function<Result<std::string>(const std::string& path)> sha256;
  std::function<Signature(const std::string& path)> signature;
};

/// The system's probe: SHA-256 read through Sha256 (digest.h), fileSignature().
RefusedFileProbe refusedFileProbe();

/// Whether `code`, a Windows error of a failed start, says that a policy or a scanner refused
/// the program.
bool isStartRefusal(std::uint32_t code);

/// The advice for a start of `path` refused with `code`, on lines of their own: who refused
/// which file (its full path) and why, then what to hand an administrator (the path, the
/// file's SHA-256 and whether it is signed, found through `probe`). Empty when `code` is not
/// a refusal.
std::string startRefusalAdvice(std::uint32_t code, const std::string& path,
                               const RefusedFileProbe& probe = refusedFileProbe());

}  // namespace qm::platform
