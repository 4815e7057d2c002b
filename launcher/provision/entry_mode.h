// What an archive entry stands for on disk: folder, file or link, and its permission.
#pragma once

#include <cstdint>
#include <string_view>

namespace qm::provision {

/// What an archive entry stands for on disk.
enum class EntryKind {
  kFile,
  kDirectory,
  kSymlink,
  /// A device, pipe, socket or a type the archive does not name; written as a plain file.
  kSpecial,
};

/// The kind and permission of an archive entry.
struct EntryMode {
  EntryKind kind = EntryKind::kFile;
  /// Permission bits 0777 and the sticky bit (01777); set-user-ID and set-group-ID are dropped.
  unsigned permission = 0;

  bool isDirectory() const { return kind == EntryKind::kDirectory; }
  friend bool operator==(const EntryMode&, const EntryMode&) = default;
};

/// The mode of an entry from its central-directory record: the host system in the high byte of
/// `versionMadeBy`, the `externalAttributes`, and the `name` (a trailing `/` marks a folder).
/// MS-DOS, NTFS and VFAT hosts give 0777 folders and 0666 files, less 0222 when the read-only
/// attribute is set; Unix and macOS hosts carry a Unix mode in the upper 16 attribute bits; any
/// other host gives permission 0.
EntryMode entryMode(std::uint16_t versionMadeBy, std::uint32_t externalAttributes,
                    std::string_view name);

}  // namespace qm::provision
