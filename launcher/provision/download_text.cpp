// The texts and names of a download.
#include "launcher/provision/download_text.h"

#include "launcher/base/text.h"

namespace qm::provision {

// Dropping separators and full stops lets a display name sit inside a single file name: "Node.js"
// becomes "Nodejs". A name made only of dropped characters gives an empty string.
std::string sanitiseFilename(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c != '.' && c != ' ' && c != '/' && c != '\\') out.push_back(c);
  }
  return out;
}

std::string tempArchiveName(std::string_view displayName, std::string_view unique) {
  return "qm-runtime-" + sanitiseFilename(displayName) + "-" + std::string(unique) + ".zip";
}

bool isTempArchiveName(std::string_view name, std::string_view displayName) {
  const std::string stem = "qm-runtime-" + sanitiseFilename(displayName);
  // The 4 is the length of ".zip". Checking the length first keeps the stem and the suffix from
  // overlapping and the subtraction below from wrapping.
  if (name.size() < stem.size() + 4 || !name.starts_with(stem) || !name.ends_with(".zip")) {
    return false;
  }
  std::string_view middle = name.substr(stem.size(), name.size() - stem.size() - 4);
  if (middle.empty()) return true;
  // With 16 digits the middle must be "-" plus 16 characters, 17 in all. This also turns down a
  // runtime whose sanitised name merely begins with this one.
  if (middle.size() != 1 + kTempArchiveUniqueDigits || middle.front() != '-') return false;
  for (char c : middle.substr(1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::uint64_t roundedMegabytes(std::uint64_t bytes) {
  constexpr std::uint64_t kMega = 1000000;
  std::uint64_t whole = bytes / kMega;
  std::uint64_t rest = bytes % kMega;
  // Deciding on the remainder avoids adding half a megabyte first, which could overflow near the
  // top of the range. 2500000 leaves 2 and an exact half, so it stays 2; 3500000 leaves 3, which
  // is odd, and becomes 4.
  if (rest > kMega / 2 || (rest == kMega / 2 && whole % 2 == 1)) ++whole;
  return whole;
}

bool checksumMatches(std::string_view expected, std::string_view digest) {
  return equalsIgnoreCase(expected, digest);
}

std::string checksumMismatchMessage(std::string_view displayName, std::string_view expected,
                                    std::string_view digest) {
  return formatText(
      "%s checksum mismatch\n  expected: %s\n  got:      %s\n\nThe archive may be corrupted or "
      "tampered with",
      {displayName, escapeControls(expected), digest});
}

}  // namespace qm::provision
