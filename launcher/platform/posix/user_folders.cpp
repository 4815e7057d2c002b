// User folders on POSIX systems: the XDG user directories.
#include "launcher/platform/user_folders.h"

#include "launcher/platform/filesystem.h"
#include "launcher/platform/process.h"

namespace qm::platform {

std::optional<std::string> downloadsFolder() {
  const std::string home = getEnv("HOME").value_or("");
  if (home.empty()) return std::nullopt;
  // An empty or relative XDG_CONFIG_HOME counts as unset.
  std::string config = getEnv("XDG_CONFIG_HOME").value_or("");
  if (!config.starts_with('/')) config = home + "/.config";
  Result<std::optional<std::string>> text = readSettingsFile(config + "/user-dirs.dirs");
  return posixDownloadsFolder(home, text ? *text : std::nullopt);
}

}  // namespace qm::platform
