#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "launcher/base/error.h"
#include "launcher/platform/filesystem.h"

namespace qm::provision {

/// Told the number of entries written so far and the archive's number of entries.
using UnzipProgress = std::function<void(std::size_t done, std::size_t total)>;

/// Unpacks the zip archive at `archive` into the folder `destination`, made with its parents
/// when missing. Entries are written where their names say, files with the entry's mode;
/// symbolic links and special entries become plain files holding their content.
///
/// Every name is checked before anything is written: one that would land outside the
/// destination (or on it) fails the extraction with "illegal file path: " and the joined path,
/// and then nothing at all is written, not even the destination. Then the folders are made, in
/// central-directory order, and the files are written by a few threads side by side (a file
/// whose name an earlier entry already used is written after all the others, so the later
/// entry wins). The error returned is that of the earliest failing entry in central-directory
/// order, whatever the threads' timing. Entries after it may have been written by then, and
/// what was written stays: the caller removes the destination when it must not be kept.
///
/// `progress`, when given, is called on the calling thread with the count of entries written
/// so far, a few times a second while the threads work, and on success last with the total.
Error unzip(const std::string& archive, const std::string& destination,
            const UnzipProgress& progress = {});

/// Like unzip(path, ...), reading the archive `archive` has open, whatever its name leads to
/// by now: the file that was checked is the file unpacked.
Error unzip(const platform::File& archive, const std::string& destination,
            const UnzipProgress& progress = {});

}  // namespace qm::provision
