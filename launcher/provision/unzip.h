#pragma once

#include <string>

#include "launcher/base/error.h"

namespace qm::provision {

/// Unpacks the zip archive at `archive` into the folder `destination`, made with its parents
/// when missing. Entries are written where their names say, files with the entry's mode;
/// symbolic links and special entries become plain files holding their content. An entry that
/// would land outside the destination (or on it) ends the extraction with "illegal file path: "
/// and the joined path. The first error ends the extraction; what was written stays.
Error unzip(const std::string& archive, const std::string& destination);

}  // namespace qm::provision
