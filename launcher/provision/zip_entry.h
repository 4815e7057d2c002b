// A member of a zip archive as its central directory describes it, and the bounds an archive's
// declarations are held to.
#pragma once

#include <cstdint>
#include <string>

#include "launcher/provision/entry_mode.h"

namespace qm::provision {

/// One member of an archive, as its central-directory record describes it.
struct ZipEntry {
  /// The name as stored: a relative path with `/` separators.
  std::string name;
  EntryMode mode;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  /// Where the member's local header lies in the file (already corrected for data in front of
  /// the archive).
  std::uint64_t localHeaderOffset = 0;
};

/// Bounds on what an archive may declare, checked when it is opened, before any member is read.
struct ZipLimits {
  /// Entries in the central directory.
  std::uint64_t maxEntries = 1'000'000;
  /// The entries' uncompressed sizes added up.
  std::uint64_t maxTotalSize = 64ull << 30;
};

}  // namespace qm::provision
