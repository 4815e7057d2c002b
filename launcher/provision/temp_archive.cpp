// The temporary archive: its name, its creation under a fresh name, the clearing of killed runs'
// leftovers, and its removal.
#include "launcher/provision/temp_archive.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <random>
#include <utility>
#include <vector>

#include "launcher/base/path.h"
#include "launcher/base/text.h"
#include "launcher/platform/host.h"

namespace qm::provision {

namespace {

constexpr int kNameAttempts = 8;

// The unique part of a temporary archive's name.
std::string randomPart() {
  std::uint64_t bits = 0;
  try {
    std::random_device device;
    bits = (std::uint64_t{device()} << 32) ^ device();
  } catch (const std::exception&) {
    // Without a random source the name is still unique in time; the creation is exclusive.
    bits = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
  }
  std::uint8_t bytes[kTempArchiveUniqueDigits / 2];
  static_assert(sizeof bytes == sizeof bits);
  for (std::uint8_t& b : bytes) {
    b = static_cast<std::uint8_t>(bits);
    bits >>= 8;
  }
  return lowerHex(bytes, sizeof bytes);
}

}  // namespace

Result<platform::File> createUniqueFile(const std::string& folder,
                                        const std::function<std::string(std::string_view)>& name,
                                        std::string& path) {
  for (int attempt = 1;; ++attempt) {
    std::string candidate = joinPath({folder, name(randomPart())}, platform::pathStyle());
    Result<platform::File> f = platform::File::createTemporary(candidate);
    if (f) path = std::move(candidate);
    if (f || f.error().kind() != ErrorKind::kAlreadyExists || attempt == kNameAttempts) return f;
  }
}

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
  if (name.size() < stem.size() + 4 || !name.starts_with(stem) || !name.ends_with(".zip")) {
    return false;
  }
  std::string_view middle = name.substr(stem.size(), name.size() - stem.size() - 4);
  if (middle.empty()) return true;
  if (middle.size() != 1 + kTempArchiveUniqueDigits || middle.front() != '-') return false;
  for (char c : middle.substr(1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TempArchive::TempArchive(std::string displayName, Patience& patience)
    : displayName_(std::move(displayName)), patience_(patience) {}

TempArchive::~TempArchive() { discard(); }

Error TempArchive::create() {
  const std::string folder = platform::tempDirectory();
  removeLeftovers(folder);
  Result<platform::File> f = createUniqueFile(
      folder, [this](std::string_view unique) { return tempArchiveName(displayName_, unique); },
      path_);
  if (!f) return f.error();
  file_ = std::move(*f);
  created_ = true;
  return {};
}

void TempArchive::discard() {
  // The archive is being thrown away: an archive that cannot be removed now is a leftover that
  // the next provisioning of this runtime removes.
  (void)file_.close();
  if (created_) (void)patience_.run([this] { return platform::removeFile(path_); });
  created_ = false;
}

// A launcher that was killed leaves its archive behind. Every launcher holds its own open from
// its creation until it is removed, and removeAbandoned() takes only what nobody holds (and only
// this user's plain files), so this clears what killed runs of this runtime left, from any
// install directory, and never a file another launcher still works with.
void TempArchive::removeLeftovers(const std::string& folder) const {
  Result<std::vector<std::string>> names = platform::listDirectory(folder);
  if (!names) return;
  for (const std::string& name : *names) {
    if (isTempArchiveName(name, displayName_)) {
      platform::removeAbandoned(joinPath({folder, name}, platform::pathStyle()));
    }
  }
}

}  // namespace qm::provision
