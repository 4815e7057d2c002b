// A runtime archive the user saved by hand, from a browser that reaches what the launcher
// cannot: its name, where it is looked for, and its copy, checked to be the manifest's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/error.h"
#include "launcher/provision/download_messages.h"
#include "launcher/provision/progress.h"
#include "launcher/provision/temp_archive.h"

namespace qm::provision {

/// The name a browser saves the download at `url` under: the last segment of the URL's path,
/// percent-decoded. Nothing when that is not a plain file name on either system: empty, "." or
/// "..", holding a separator, a control character or a character Windows refuses in names,
/// ending in a dot or a space, a Windows device name (`CON`, `nul.zip`), or a bad escape.
std::optional<std::string> savedArchiveName(std::string_view url);

/// Whether `name`, in the install directory `installDir`, is a name the launcher keeps there or
/// removes there: a runtime's folder or its staging folder, `app`, `data`, `manifest.json`,
/// `.env.local`, and any name of the launcher's own files (".quillmoor" and "qm-runtime-"
/// followed by anything). Names are compared as the file system compares them. Such a name is
/// never looked for as a saved archive, so that nothing the launcher changes can be the user's
/// file.
bool isLauncherOwnName(std::string_view name, const std::string& installDir);

/// The largest saved archive that is read: a hundred times any runtime's archive.
inline constexpr std::uint64_t kSavedArchiveLimit = std::uint64_t{4} << 30;

/// The folders a saved archive of the runtime folder `folder` is looked for in, in order: the
/// install directory (the folder's parent), then the user's Downloads folder where the system
/// names one.
std::vector<std::string> savedArchiveFolders(const std::string& folder);

/// A saved archive whose copy has the manifest's SHA-256: the file it was copied from and the
/// bytes copied.
struct SavedArchive {
  std::string path;
  std::uint64_t size = 0;
};

/// What looking for a saved archive found: the first file that matched, the files of that name
/// that were passed by, and the failure (of this machine, not of the file) that ended the
/// search, if one did.
struct SavedArchiveSearch {
  std::optional<SavedArchive> match;
  std::vector<PassedBy> passedBy;
  Error failed;
};

/// Looks for a regular file `name` (a link to one is followed) in each of `folders` in turn,
/// and copies it into `copy` while hashing the bytes copied, until a copy has the SHA-256
/// `sha256` (letter case ignored); `copy` then holds it, and it is what is to be unpacked. Each
/// file read is announced with a "Checking" line and its progress; one of another digest, one
/// larger than kSavedArchiveLimit (passed by unread) or one that cannot be read is passed by
/// with a line that names it (and both digests), and its copy is removed. A folder without the
/// file is passed by without a word. The saved files are only read: nothing is written, moved
/// or deleted there. A failure to create or write the copy ends the search.
SavedArchiveSearch findSavedArchive(std::string_view name, std::string_view sha256,
                                    const std::vector<std::string>& folders, TempArchive& copy,
                                    ProgressLine& progress);

}  // namespace qm::provision
