// The server's surroundings: the data folder and its write probe, DATA_DIR, PATH, PORT and the
// entries of .env.local.
#include "launcher/environment/child_environment.h"

#include "launcher/base/text.h"
#include "launcher/environment/env_file.h"
#include "launcher/environment/network_environment.h"
#include "launcher/environment/port.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"
#include "launcher/platform/process.h"

namespace qm {

Error prepareDataDirectory(const InstallLayout& layout) {
  if (Error e = platform::createDirectories(layout.dataFolder, 0755)) {
    return Error::wrap("cannot create data directory", e);
  }
  const std::string& probe = layout.writeProbe;
  {
    // The probe's name lies among the application's own files: a link there is never followed.
    Result<platform::File> file = platform::File::createOwn(probe, 0644);
    if (!file) return Error::wrap("data directory is not writable", file.error());
  }
  // The folder has proven writable; a probe that stays behind is replaced by the next one.
  (void)platform::removeFile(probe);
  return {};
}

std::string prependToPath(std::string_view oldPath, std::span<const std::string> folders,
                          const std::function<bool(const std::string&)>& exists, char separator) {
  std::string path(oldPath);
  for (const std::string& folder : folders) {
    // An empty element means the current folder to the server's own program searches on
    // POSIX, so none is ever added.
    if (exists(folder)) path = path.empty() ? folder : folder + separator + path;
  }
  return path;
}

Result<ChildEnvironment> prepareChildEnvironment(const InstallLayout& layout) {
  const std::string& dataDir = layout.dataFolder;
  if (Error e = prepareDataDirectory(layout)) return fail(e);
  // setEnv fails only for a name it cannot take or without memory; these names are fixed,
  // and DATA_DIR and PORT reach the server through its entries below in any case.
  (void)platform::setEnv("DATA_DIR", dataDir);

  std::string path = prependToPath(
      platform::getEnv("PATH").value_or(""), layout.pathFolders,
      [](const std::string& folder) { return !platform::statPath(folder); },
      platform::pathListSeparator());
  (void)platform::setEnv("PATH", path);

  Result<std::string> port = findFreePort(3000);
  if (!port) return fail(port.error());
  ChildEnvironment out;
  out.portText = std::move(*port);
  (void)platform::setEnv("PORT", out.portText);

  out.entries = platform::environmentSnapshot();
  out.entries.push_back("DATA_DIR=" + dataDir);
  out.entries.push_back("PORT=" + out.portText);
  Result<std::optional<std::string>> file = platform::readSettingsFile(layout.envFile);
  if (!file) return fail(Error::wrap("cannot read .env.local", file.error()));
  if (*file) {
    for (std::string& entry : parseEnvFile(**file, launcherEnvHasValue)) {
      out.entries.push_back(std::move(entry));
    }
  }
  const MachineNetwork network = machineNetwork(layout.rootsFile, out.entries);
  out.entries = withNetworkVariables(std::move(out.entries), network);
  return out;
}

}  // namespace qm
