// User folders on POSIX systems: the XDG user directories.
#include "launcher/platform/user_folders.h"

#include "launcher/platform/filesystem.h"
#include "launcher/platform/process.h"

namespace qm::platform {

std::optional<std::string> downloadsFolder() {
  const std::string home = getEnv("HOME").value_or("");
  if (home.empty()) return std::nullopt;
  Result<std::optional<std::string>> text =
      readSettingsFile(userDirsFile(home, getEnv("XDG_CONFIG_HOME").value_or("")));
  return posixDownloadsFolder(home, text ? *text : std::nullopt);
}

}  // namespace qm::platform
