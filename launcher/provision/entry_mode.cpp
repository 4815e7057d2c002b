// The kind and permission of an archive entry from its central-directory record.
#include "launcher/provision/entry_mode.h"

namespace qm::provision {

namespace {

constexpr unsigned kHostMsDos = 0;
constexpr unsigned kHostUnix = 3;
constexpr unsigned kHostNtfs = 11;
constexpr unsigned kHostVfat = 14;
constexpr unsigned kHostMacOs = 19;

constexpr std::uint32_t kDosReadOnly = 0x01;
constexpr std::uint32_t kDosDirectory = 0x10;

EntryKind unixKind(unsigned mode) {
  switch (mode & 0xF000) {
    case 0x4000:
      return EntryKind::kDirectory;
    case 0x8000:
      return EntryKind::kFile;
    case 0xA000:
      return EntryKind::kSymlink;
    default:
      return EntryKind::kSpecial;
  }
}

}  // namespace

EntryMode entryMode(std::uint16_t versionMadeBy, std::uint32_t externalAttributes,
                    std::string_view name) {
  EntryMode mode;
  switch (versionMadeBy >> 8) {
    case kHostMsDos:
    case kHostNtfs:
    case kHostVfat:
      if ((externalAttributes & kDosDirectory) != 0) {
        mode = {EntryKind::kDirectory, 0777};
      } else {
        mode = {EntryKind::kFile, 0666};
      }
      if ((externalAttributes & kDosReadOnly) != 0) mode.permission &= ~0222u;
      break;
    case kHostUnix:
    case kHostMacOs: {
      unsigned unixMode = externalAttributes >> 16;
      // Set-user-ID and set-group-ID never come from an archive: unpacked as root, they would
      // hand the archive's author a privileged program. The sticky bit stays.
      mode = {unixKind(unixMode), unixMode & 01777};
      break;
    }
    default:
      mode = {EntryKind::kFile, 0};
      break;
  }
  if (!name.empty() && name.back() == '/') mode.kind = EntryKind::kDirectory;
  return mode;
}

}  // namespace qm::provision
