// A runtime archive the user saved by hand, from a browser that reaches what the launcher
// cannot: its name, where it is looked for, and the check that it is the manifest's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/platform/filesystem.h"

namespace qm::provision {

/// The name a browser saves the download at `url` under: the last segment of the URL's path,
/// percent-decoded. Nothing when that is not a plain file name on either system: empty, "." or
/// "..", holding a separator, a control character or a character Windows refuses in names,
/// ending in a dot or a space, a Windows device name (`CON`, `nul.zip`), or a bad escape.
std::optional<std::string> savedArchiveName(std::string_view url);

/// The folders a saved archive of the runtime folder `folder` is looked for in, in order: the
/// install directory (the folder's parent), then the user's Downloads folder where the system
/// names one.
std::vector<std::string> savedArchiveFolders(const std::string& folder);

/// A saved archive whose SHA-256 is the manifest's, open on the bytes that were hashed.
struct SavedArchive {
  platform::File file;
  std::string path;
  std::uint64_t size = 0;
};

/// What looking for a saved archive found: the first file that matched, and the paths of the
/// files of that name that were passed by.
struct SavedArchiveSearch {
  std::optional<SavedArchive> match;
  std::vector<std::string> passedBy;
};

/// Looks for a regular file `name` (a link to one is followed) in each of `folders` in turn
/// and hashes it, until one has the SHA-256 `sha256` (letter case ignored). A file of another
/// digest, or one that cannot be read, is passed by with a line to `say` that names it (and
/// both digests). A folder without the file is passed by without a word. Nothing is written,
/// moved or deleted.
SavedArchiveSearch findSavedArchive(std::string_view name, std::string_view sha256,
                                    const std::vector<std::string>& folders,
                                    const std::function<void(std::string_view)>& say);

/// The advice after a download that failed on the network or at the server: which file to save
/// from where (`shownUrl`, as messages may show it) and under which name, in `installDir`.
std::string saveByHandAdvice(std::string_view shownUrl, std::string_view installDir,
                             std::string_view name);

/// The advice that names a file of the archive's name that was passed by.
std::string passedByAdvice(std::string_view path);

}  // namespace qm::provision
