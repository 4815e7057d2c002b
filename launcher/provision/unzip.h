#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "launcher/base/error.h"

namespace qm::provision {

/// Told the number of entries done and the archive's number of entries after each entry.
using UnzipProgress = std::function<void(std::size_t done, std::size_t total)>;

/// Unpacks the zip archive at `archive` into the folder `destination`, made with its parents
/// when missing. Entries are written where their names say, files with the entry's mode;
/// symbolic links and special entries become plain files holding their content. An entry that
/// would land outside the destination (or on it) ends the extraction with "illegal file path: "
/// and the joined path. The first error ends the extraction; what was written stays.
/// `progress`, when given, hears of every entry written.
Error unzip(const std::string& archive, const std::string& destination,
            const UnzipProgress& progress = {});

}  // namespace qm::provision
