// .env.local as the launcher will read it on the install's system: the variables the server
// gets, and the lines that will not count as their writer meant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm::pack {

/// What reading a `.env.local` found.
struct EnvLint {
  /// The names the server gets from the file, in file order (values are left out: the file
  /// may hold secrets, and a check's output ends up in build logs).
  std::vector<std::string> variables;
  /// One text for each line that will not count as written, starting "line N: ".
  std::vector<std::string> warnings;
};

/// Reads `content` by the launcher's rules (parseEnvFile) for an install on Windows when
/// `windows`, else POSIX, and warns of: a byte-order mark before the first name; a name that
/// begins with "export "; a name the launcher sets itself (DATA_DIR, PORT, PATH, and on Windows
/// what every Windows environment holds, such as SYSTEMROOT), which the line never changes; on
/// Windows a name that differs from one of those, or from an earlier line's, only in letter
/// case; a line of 64 KiB or more, where the reading stops.
EnvLint lintEnvFile(std::string_view content, bool windows);

}  // namespace qm::pack
