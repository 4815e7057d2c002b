// What the launcher will make of a runtime archive: read by its own reader, every member's
// content checked, the runtime's executable at the root; and the archive's SHA-256.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "launcher/base/error.h"
#include "launcher/pack/runtime_root.h"
#include "launcher/platform/filesystem.h"

namespace qm::pack {

/// A file's SHA-256 as lowercase hexadecimal digits, and its size.
struct FileDigest {
  std::string sha256;
  std::uint64_t size = 0;
};

/// The SHA-256 and size of everything `file` holds, read from its start.
Result<FileDigest> digestFile(const platform::File& file);

/// Like digestFile(file), for the file at `path`.
Result<FileDigest> digestFile(const std::string& path);

/// What a checked archive holds.
struct CheckedArchive {
  std::size_t entries = 0;
  RuntimeRoot root;
  /// The longest member name, for the deepest path the unpacking makes.
  std::string longestName;
};

/// Checks that the launcher will unpack the archive at `path` as a runtime of `wanted` (either
/// when absent): opened by the launcher's zip reader (which refuses what it refuses before
/// unpacking), every name landing inside the runtime's folder on both systems, every member's
/// content read to its end against its CRC-32 and size, the executable at the archive's root
/// (bin/ executables with their execute permission). The error says what is wrong.
Result<CheckedArchive> checkRuntimeArchive(const std::string& path, std::optional<Runtime> wanted);

}  // namespace qm::pack
