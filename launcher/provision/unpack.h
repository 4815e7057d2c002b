// Unpacking a zip archive into a folder, and into a staging folder moved into place.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "launcher/base/error.h"
#include "launcher/platform/filesystem.h"
#include "launcher/provision/patience.h"

namespace qm::provision {

/// Told the number of entries written so far and the archive's number of entries.
using UnzipProgress = std::function<void(std::size_t done, std::size_t total)>;

/// Unpacks the zip archive at `archive` into the folder `destination`, made with its parents
/// when missing. Entries are written where their names say, files with the entry's mode;
/// symbolic links and special entries become plain files holding their content.
///
/// The archive is refused before anything is written, not even the destination, when the
/// reader refuses it (ZipReader::open: among others members that overlap, or a local header
/// that names a member otherwise) and when a name would land outside the destination (or on
/// it): that fails with "illegal file path: " and the joined path. Then the folders are made,
/// in central-directory order, and the files are written by a few threads side by side. What
/// comes out is what writing the entries one after the other gives: an entry that depends on a
/// file an earlier entry writes (the same name again, which then wins; a folder entry or a file
/// at or below that file's path, which then fails) is handled after all the others, in entry
/// order; a folder entry that cannot be made is passed over. The error returned is that of the
/// earliest failing entry in central-directory order, whatever the threads' timing. Entries
/// after it may have been written by then, and what was written stays: the caller removes the
/// destination when it must not be kept.
///
/// `progress`, when given, is called on the calling thread with the count of entries written
/// so far, a few times a second while the threads work, and on success last with the total.
Error unzip(const std::string& archive, const std::string& destination,
            const UnzipProgress& progress = {});

/// Like unzip(path, ...), reading the archive `archive` has open, whatever its name leads to
/// by now: the file that was checked is the file unpacked.
Error unzip(const platform::File& archive, const std::string& destination,
            const UnzipProgress& progress = {});

/// The staging folder an archive for `folder` is unpacked into.
std::string stagingFolderFor(const std::string& folder);

/// Unpacks `archive` into the staging folder of `folder` and moves it into place; the staging
/// folder is gone afterwards either way, unless something holds it beyond `patience`'s bound (a
/// staging folder never counts as installed, and the next attempt removes it first). What is at
/// the staging folder's name is removed first only when it is a folder. Errors name paths under
/// `folder`. `progress` is told as by unzip().
Error unpackStaged(const platform::File& archive, const std::string& folder, Patience& patience,
                   const UnzipProgress& progress);

}  // namespace qm::provision
