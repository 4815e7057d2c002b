// The advice on a start that application control or a scanner refused, and the facts of the
// refused file that an administrator needs to allow it.
#include "launcher/platform/start_refusal.h"

#include <array>

#include "launcher/base/text.h"
#include "launcher/platform/digest.h"
#include "launcher/platform/filesystem.h"

namespace qm::platform {

namespace {

namespace rc = refusal_code;

// Turns the Windows error code of a failed start into advice for the user. One switch from code to
// sentence opening is the only list of refusals: an empty opening means the code is none, and both
// public questions rest on that. The advice takes the file's hash and signature from a probe, so a
// caller can put its own answers in place of the system's. A file that cannot be hashed becomes
// words in the advice, not an error.
Result<std::string> fileSha256(const std::string& path) {
  Result<File> file = File::openRegular(path);
  if (!file) return fail(file.error());
  Result<Sha256> sha = Sha256::create();
  if (!sha) return fail(sha.error());
  // Reads 64 KiB at a time, so memory use does not grow with the size of the program.
  std::array<char, 1 << 16> buffer;
  for (;;) {
    Result<std::size_t> n = file->read(buffer.data(), buffer.size());
    if (!n) return fail(n.error());
    // Zero bytes read means the end of the file; an empty file gets here at once and yields the
    // hash of no data.
    if (*n == 0) break;
    if (Error e = sha->update(buffer.data(), *n)) return fail(e);
  }
  Result<Sha256::Digest> digest = sha->finish();
  if (!digest) return fail(digest.error());
  return lowerHex(digest->data(), digest->size());
}

// Who refused the file, and why, as the start of a sentence that ends in the file's path.
std::string refusedBy(std::uint32_t code) {
  // A code added here also becomes a refusal for isStartRefusal. Each opening must end in ": ",
  // since the path is appended directly.
  switch (code) {
    case rc::kVirusInfected:
      return "A virus scanner found a threat in the file and refused to start it: ";
    case rc::kVirusDeleted:
      return "A virus scanner found a threat in the file and removed it: ";
    case rc::kDisabledByPolicy:
      return "A software restriction policy of this machine (AppLocker or Software Restriction "
             "Policies) refused to start the file: ";
    case rc::kIntegrityPolicyViolation:
      return "Windows application control (App Control for Business, WDAC, or Smart App "
             "Control) refused to start the file: ";
    case rc::kReputationMalicious:
      return "Smart App Control refused to start the file, whose reputation is malicious: ";
    case rc::kReputationPua:
      return "Smart App Control refused to start the file as a potentially unwanted app: ";
    case rc::kReputationDangerousExtension:
      return "Smart App Control refused to start the file, whose type it blocks: ";
    case rc::kReputationOffline:
      return "Smart App Control refused to start the file because it could not reach its "
             "reputation service (is the machine offline?): ";
    case rc::kReputationUnfriendlyFile:
      return "Smart App Control refused to start the file, which it does not trust: ";
    case rc::kReputationUnattainable:
      return "Smart App Control refused to start the file, whose reputation it could not "
             "tell: ";
    case rc::kReputationExplicitDenyFile:
      return "Smart App Control refused to start the file, which a rule denies: ";
    default:
      return {};
  }
}

std::string signatureText(Signature signature) {
  switch (signature) {
    case Signature::kSigned:
      return "signed (a valid signature)";
    case Signature::kNotSigned:
      return "not signed";
    case Signature::kInvalid:
      return "signed, but the signature does not verify";
    case Signature::kUnknown:
      // With no default label, a compiler can warn when a new Signature value is not handled;
      // kUnknown shares the return below the switch.
      break;
  }
  return "signature not known";
}

}  // namespace

RefusedFileProbe refusedFileProbe() { return {fileSha256, fileSignature}; }

// For example, 225 has an opening and gives true, while 5 (access denied) falls to the default and
// gives false.
bool isStartRefusal(std::uint32_t code) { return !refusedBy(code).empty(); }

std::string startRefusalAdvice(std::uint32_t code, const std::string& path,
                               const RefusedFileProbe& probe) {
  const std::string who = refusedBy(code);
  if (who.empty()) return {};
  std::string advice = who + path + "\n";
  // The scanner has removed the file, so there is nothing to hash or verify: this branch returns
  // without calling the probe.
  if (code == rc::kVirusDeleted) {
    advice +=
        "Ask an administrator or the scanner's quarantine whether the file may be "
        "restored, and give them its path: " +
        path;
    return advice;
  }
  // Both functions of the probe must be set from here on, as calling an empty std::function
  // throws.
  Result<std::string> sha = probe.sha256(path);
  // If hashing fails, the reason stands in the hash's place, as in "SHA-256 (cannot be read:
  // ...)", and the path and signature are still given.
  advice += "To have it allowed, give an administrator the file's path (" + path +
            "), its "
            "SHA-256 (" +
            (sha ? *sha : "cannot be read: " + sha.error().message()) +
            ") and "
            "that it is " +
            signatureText(probe.signature(path)) + ".";
  return advice;
}

}  // namespace qm::platform
