// Lexical path rules for the POSIX and the Windows separator styles; no file system access.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

/// The separator conventions of a path.
enum class PathStyle {
  /// `/` only; a leading `/` makes a path absolute.
  kPosix,
  /// `\` and `/` both separate; written as `\`. Drive letters (`C:`), UNC roots
  /// (`\\server\share`) and device or extended-length roots (`\\?\C:`, `\\.\X`) are kept.
  kWindows,
};

/// Whether `c` separates path elements in `style`: `/`, and in the Windows style `\` too.
bool isPathSeparator(char c, PathStyle style);

/// The shortest lexically equal form of `path`: separators folded to one (and written as `\` in
/// the Windows style), `.` elements removed, `..` resolved against the element before it (and
/// dropped at a root), no trailing separator except on a root. An empty result is ".".
std::string cleanPath(std::string_view path, PathStyle style);

/// The non-empty `parts` joined with the style's separator, then cleaned.
std::string joinPath(std::initializer_list<std::string_view> parts, PathStyle style);

/// Everything before the last separator of `path`, cleaned ("." when there is none).
std::string dirName(std::string_view path, PathStyle style);

/// The length of the root prefix of `path` that cleaning never touches: a drive (`C:`), a UNC
/// root (`\\server\share`) or a device root (`\\?\C:`, `\\?\UNC\server\share`); 0 in the POSIX
/// style and for paths without one.
std::size_t volumeLength(std::string_view path, PathStyle style);

/// `name` joined onto the cleaned folder `cleanDest` and cleaned, when the result lies inside
/// `cleanDest`: it begins with `cleanDest` and a separator, and climbs out with no `..`
/// element (which a destination made of `..` elements would otherwise let through). Nothing
/// when it does not, or when it names `cleanDest` itself.
std::optional<std::string> containedPath(std::string_view cleanDest, std::string_view name,
                                         PathStyle style);

/// Whether `path` is absolute in the given style (on Windows: a UNC or device path, or a drive
/// followed by a separator).
bool isAbsolutePath(std::string_view path, PathStyle style);

}  // namespace qm
