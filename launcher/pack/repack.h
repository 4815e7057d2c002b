// Repacking a runtime's own archive so that the launcher finds the runtime at its root.
#pragma once

#include <optional>
#include <string>

#include "launcher/base/error.h"
#include "launcher/pack/archive_check.h"
#include "launcher/pack/runtime_root.h"
#include "launcher/pack/zip_writer.h"

namespace qm::pack {

/// What a repack made.
struct Repacked {
  FileDigest digest;
  CheckedArchive archive;
};

/// Writes the runtime folder of the archive at `source` (found by findRuntimeRoot) as a new
/// archive at `out`, that folder's contents at its root, by writeZip with `options`. The new
/// archive is written beside `out` first and checked by checkRuntimeArchive; only then does it
/// take the name `out`, replacing a file there. On every failure nothing is left at `out` but
/// what was there before.
Result<Repacked> repackRuntime(const std::string& source, const std::string& out,
                               std::optional<Runtime> wanted, const ZipWriteOptions& options);

}  // namespace qm::pack
