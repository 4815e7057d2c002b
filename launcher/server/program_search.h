// Program search along PATH, as the browser hand-off needs it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/error.h"
#include "launcher/base/path.h"

namespace qm {

/// Where and how a program is looked for.
struct ProgramSearch {
  /// The folders to search, as a `PATH` value.
  std::string path;
  /// The separator between the folders of `path`.
  char separator = ':';
  /// The path conventions for joining folder and name.
  PathStyle style = PathStyle::kPosix;
  /// Extensions tried after the name, in order ("." included); empty to try the name alone.
  std::vector<std::string> extensions;
  /// The folder whose match is refused unless it is the very file found along `path`.
  std::string workingDirectory = ".";
};

/// The extensions of a `PATHEXT` value: its non-empty entries in lower case, each with a
/// leading "."; ".com;.exe;.bat;.cmd" when it is unset or lists none.
std::vector<std::string> pathExtensions(const std::optional<std::string>& pathext);

/// Finds the program `name` (a bare file name): the first candidate in the first absolute
/// folder of the search path that holds one. The candidates in a folder are the name itself
/// when its extension is one of the extensions, then the name with each extension appended
/// (just the name when there are no extensions); a candidate counts when it is an executable
/// file. Empty and relative folders are not searched. Fails when nothing is found, and when a
/// candidate exists in the working directory that is not the very file found.
Result<std::string> findProgram(std::string_view name, const ProgramSearch& search);

/// The launcher's own search: its `PATH` and (on Windows) `PATHEXT`, from its working directory.
ProgramSearch launcherProgramSearch();

}  // namespace qm
