// User folders: where the user's browser saves downloads. Implemented in posix/user_folders.cpp
// and win32/user_folders.cpp, over the rules in user_folders.cpp that are the same everywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm::platform {

/// The user's Downloads folder, or nothing when the system names none. On Windows the known
/// folder FOLDERID_Downloads; on POSIX the folder XDG_DOWNLOAD_DIR names in user-dirs.dirs
/// under `$XDG_CONFIG_HOME` (or `$HOME/.config`), else `$HOME/Downloads`. The folder need not
/// exist.
std::optional<std::string> downloadsFolder();

/// The folder that the text of a user-dirs.dirs file names as XDG_DOWNLOAD_DIR, for the home
/// folder `home`: a line `XDG_DOWNLOAD_DIR="$HOME/..."` (or `"$HOME"`) or with an absolute
/// path in the quotes, a backslash taking the next character as it is. Comment lines, other
/// keys and values in other forms are passed by; of several lines the last one counts, as for
/// the shell that reads the file. Nothing when no line names the folder.
std::optional<std::string> downloadDirFromUserDirs(std::string_view text, std::string_view home);

/// The path of a POSIX user's user-dirs.dirs file for the home folder `home` and the value
/// `configHome` of XDG_CONFIG_HOME: under `configHome` when that is an absolute path, else under
/// `home`/.config (an empty or relative value counts as unset, as the XDG rules say).
std::string userDirsFile(std::string_view home, std::string_view configHome);

/// The Downloads folder of a POSIX user from what the system offers: `home` (`$HOME`), the text
/// of the user-dirs.dirs file when one could be read, nothing otherwise. Nothing without a home.
std::optional<std::string> posixDownloadsFolder(std::string_view home,
                                                const std::optional<std::string>& userDirs);

}  // namespace qm::platform
