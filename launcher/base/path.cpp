// Lexical path rules for both separator styles: cleaning, joining, roots and containment.
#include "launcher/base/path.h"

#include <vector>

namespace qm {

namespace {

char sepOf(PathStyle style) { return style == PathStyle::kWindows ? '\\' : '/'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The end of the path element that starts at `pos`.
std::size_t elementEnd(std::string_view path, std::size_t pos, PathStyle style) {
  while (pos < path.size() && !isPathSeparator(path[pos], style)) ++pos;
  return pos;
}

}  // namespace

bool isPathSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

std::size_t volumeLength(std::string_view path, PathStyle style) {
  if (style != PathStyle::kWindows) return 0;
  if (path.size() >= 2 && isLetter(path[0]) && path[1] == ':') return 2;
  if (path.size() < 3 || !isPathSeparator(path[0], style) || !isPathSeparator(path[1], style))
    return 0;
  // `\\?\` and `\\.\` name a device root: the next element is part of the volume, and for
  // `\\?\UNC\` the server and share are too.
  if ((path[2] == '?' || path[2] == '.') && path.size() >= 4 && isPathSeparator(path[3], style)) {
    std::size_t end = elementEnd(path, 4, style);
    std::string_view first = path.substr(4, end - 4);
    if (first.size() == 3 && (first[0] == 'U' || first[0] == 'u') &&
        (first[1] == 'N' || first[1] == 'n') && (first[2] == 'C' || first[2] == 'c') &&
        end < path.size()) {
      // Only a server and a share that both have names belong to the volume.
      std::size_t server = elementEnd(path, end + 1, style);
      if (server == end + 1) return end;
      if (server >= path.size()) return server;
      std::size_t share = elementEnd(path, server + 1, style);
      return share == server + 1 ? server : share;
    }
    return end;
  }
  if (isPathSeparator(path[2], style)) return 0;
  std::size_t server = elementEnd(path, 2, style);
  if (server >= path.size()) return 0;
  std::size_t share = elementEnd(path, server + 1, style);
  if (share == server + 1) return 0;
  return share;
}

bool isAbsolutePath(std::string_view path, PathStyle style) {
  if (style == PathStyle::kPosix) return !path.empty() && path[0] == '/';
  std::size_t vol = volumeLength(path, style);
  if (vol > 2) return true;
  return vol == 2 && path.size() > 2 && isPathSeparator(path[2], style);
}

std::string cleanPath(std::string_view path, PathStyle style) {
  const char sep = sepOf(style);
  std::size_t vol = volumeLength(path, style);
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < vol; ++i)
    out.push_back(isPathSeparator(path[i], style) ? sep : path[i]);
  std::string_view rest = path.substr(vol);
  const bool rooted = !rest.empty() && isPathSeparator(rest[0], style);
  // A UNC or device volume is always followed by a root.
  const bool volumeRooted = vol > 2;

  std::vector<std::string_view> elems;
  std::size_t leadingDotDots = 0;
  for (std::size_t pos = 0; pos < rest.size();) {
    if (isPathSeparator(rest[pos], style)) {
      ++pos;
      continue;
    }
    std::size_t end = elementEnd(rest, pos, style);
    std::string_view elem = rest.substr(pos, end - pos);
    pos = end;
    if (elem == ".") continue;
    if (elem == "..") {
      if (elems.size() > leadingDotDots) {
        elems.pop_back();
      } else if (!rooted && !volumeRooted) {
        elems.push_back(elem);
        ++leadingDotDots;
      }
      continue;
    }
    elems.push_back(elem);
  }

  if (rooted || (volumeRooted && !elems.empty())) out.push_back(sep);
  for (std::size_t i = 0; i < elems.size(); ++i) {
    if (i > 0) out.push_back(sep);
    out.append(elems[i]);
  }
  if (out.size() == vol && !rooted && !volumeRooted) out.push_back('.');
  // A relative result whose first element reads as a drive ("a/../c:x" cleans to "c:x") would
  // turn into a drive-relative path; ".\" keeps it relative.
  if (vol == 0 && style == PathStyle::kWindows && volumeLength(out, style) != 0) {
    out.insert(0, ".\\");
  }
  return out;
}

std::string joinPath(std::initializer_list<std::string_view> parts, PathStyle style) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined.push_back(sepOf(style));
    joined.append(part);
  }
  if (joined.empty()) return {};
  return cleanPath(joined, style);
}

std::optional<std::string> containedPath(std::string_view cleanDest, std::string_view name,
                                         PathStyle style) {
  std::string target = joinPath({cleanDest, name}, style);
  const char sep = sepOf(style);
  // A root such as / or C:\ already ends in its separator.
  std::string prefix(cleanDest);
  if (!prefix.ends_with(sep)) prefix.push_back(sep);
  if (!target.starts_with(prefix)) return std::nullopt;
  // Elements that join a half-formed root (a UNC root without its share) would become part of
  // the root instead of lying inside the folder.
  if (volumeLength(target, style) != volumeLength(cleanDest, style)) return std::nullopt;
  std::string_view rest = std::string_view(target).substr(prefix.size());
  std::string_view first = rest.substr(0, rest.find(sep));
  if (first.empty() || first == "..") return std::nullopt;
  return target;
}

std::string dirName(std::string_view path, PathStyle style) {
  std::size_t vol = volumeLength(path, style);
  std::size_t i = path.size();
  while (i > vol && !isPathSeparator(path[i - 1], style)) --i;
  return cleanPath(path.substr(0, i), style);
}

}  // namespace qm
