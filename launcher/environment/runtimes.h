// The runtimes an install directory can hold, one row each: how manifest.json, messages, the
// install directory and the server's PATH name them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "launcher/base/path.h"

namespace qm {

/// One runtime the launcher can provision.
struct RuntimeKind {
  /// Its key in manifest.json, e.g. "node".
  std::string_view key;
  /// Its name in messages, e.g. "Node.js".
  std::string_view displayName;
  /// Its folder under the install directory.
  std::string_view folder;
  /// Its executable relative to the folder, as the runtime's Windows and POSIX archives lay it
  /// out, e.g. "node.exe" and "bin/node".
  std::string_view windowsExecutable;
  std::string_view posixExecutable;
  /// The folders put in front of the server's `PATH`, relative to the runtime's folder: "." is
  /// the folder itself, an empty entry is none.
  std::array<std::string_view, 2> windowsPathFolders;
  std::array<std::string_view, 2> posixPathFolders;

  /// The executable in the layout of `style`.
  constexpr std::string_view executable(PathStyle style) const {
    return style == PathStyle::kWindows ? windowsExecutable : posixExecutable;
  }
  /// The `PATH` folders in the layout of `style`.
  constexpr const std::array<std::string_view, 2>& pathFolders(PathStyle style) const {
    return style == PathStyle::kWindows ? windowsPathFolders : posixPathFolders;
  }
};

/// Every runtime, in the order they are provisioned and put in front of `PATH` (so the last
/// one present ends up first). On Windows the executables lie at the top of the folder (and
/// pip's under Scripts), elsewhere under bin.
inline constexpr RuntimeKind kRuntimes[] = {
    {"node", "Node.js", "node", "node.exe", "bin/node", {"."}, {"bin"}},
    {"python", "Python", "python", "python.exe", "bin/python3", {".", "Scripts"}, {"bin"}},
};

inline constexpr std::size_t kRuntimeCount = std::size(kRuntimes);

/// The rows the code names: Node.js runs the server, so a start needs it.
inline constexpr std::size_t kNodeRuntime = 0;
inline constexpr std::size_t kPythonRuntime = 1;

/// The row whose key is `key` exactly, if any.
constexpr std::optional<std::size_t> findRuntime(std::string_view key) {
  for (std::size_t i = 0; i < kRuntimeCount; ++i) {
    if (kRuntimes[i].key == key) return i;
  }
  return std::nullopt;
}

}  // namespace qm
