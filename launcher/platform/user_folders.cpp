// The rules of the user folders that are the same on every system: the user-dirs.dirs file of
// the XDG user directories.
#include "launcher/platform/user_folders.h"

#include "launcher/base/text.h"

namespace qm::platform {

namespace {

constexpr std::string_view kDownloadKey = "XDG_DOWNLOAD_DIR";

// The text between the double quotes of `value`, a backslash escaping the next character;
// nothing when `value` is not one quoted string, blanks after it aside.
std::optional<std::string> unquote(std::string_view value) {
  if (value.empty() || value.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      out.push_back(value[++i]);
    } else if (c == '"') {
      if (!trimSpace(value.substr(i + 1)).empty()) return std::nullopt;
      return out;
    } else {
      out.push_back(c);
    }
  }
  return std::nullopt;
}

// The folder one line names, when it sets the download folder in a form the file allows.
std::optional<std::string> downloadDirOfLine(std::string_view line, std::string_view home) {
  line = trimSpace(line);
  if (!line.starts_with(kDownloadKey)) return std::nullopt;
  line.remove_prefix(kDownloadKey.size());
  if (line.empty() || line.front() != '=') return std::nullopt;
  std::optional<std::string> value = unquote(line.substr(1));
  if (!value) return std::nullopt;
  constexpr std::string_view kHome = "$HOME";
  if (*value == kHome) return std::string(home);
  if (value->starts_with("$HOME/")) return std::string(home) + value->substr(kHome.size());
  if (value->starts_with('/')) return value;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> downloadDirFromUserDirs(std::string_view text, std::string_view home) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (std::optional<std::string> dir = downloadDirOfLine(line, home)) found = std::move(dir);
  }
  return found;
}

std::string userDirsFile(std::string_view home, std::string_view configHome) {
  std::string config(configHome);
  if (!config.starts_with('/')) config = std::string(home) + "/.config";
  return config + "/user-dirs.dirs";
}

std::optional<std::string> posixDownloadsFolder(std::string_view home,
                                                const std::optional<std::string>& userDirs) {
  if (home.empty()) return std::nullopt;
  if (userDirs) {
    if (std::optional<std::string> dir = downloadDirFromUserDirs(*userDirs, home)) return dir;
  }
  std::string dir(home);
  if (!dir.ends_with('/')) dir.push_back('/');
  return dir + "Downloads";
}

}  // namespace qm::platform
