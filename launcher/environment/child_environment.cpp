#include "launcher/environment/child_environment.h"

#include "launcher/base/path.h"
#include "launcher/base/text.h"
#include "launcher/environment/env_file.h"
#include "launcher/environment/port.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"
#include "launcher/platform/process.h"

namespace qm {

std::string PreparationFailure::message() const {
  switch (step) {
    case Step::kCreate:
      return formatText("Error: cannot create data directory: %s\n", {cause.message()});
    case Step::kWriteProbe:
      return formatText("Error: data directory is not writable: %s\n", {cause.message()});
    case Step::kEnvFile:
      return formatText("Error: cannot read .env.local: %s\n", {cause.message()});
    case Step::kNoFreePort:
      break;
  }
  return formatText("Error: %s\n", {cause.message()});
}

std::string dataDirectoryPath(const std::string& installDir) {
  return joinPath({installDir, "data"}, platform::pathStyle());
}

std::expected<void, PreparationFailure> prepareDataDirectory(const std::string& dataDir) {
  using Step = PreparationFailure::Step;
  if (Error e = platform::createDirectories(dataDir, 0755)) {
    return std::unexpected(PreparationFailure{Step::kCreate, e});
  }
  const std::string probe = joinPath({dataDir, ".write-test"}, platform::pathStyle());
  {
    // The probe's name lies among the application's own files: a link there is never followed.
    Result<platform::File> file = platform::File::createOwn(probe, 0644);
    if (!file) return std::unexpected(PreparationFailure{Step::kWriteProbe, file.error()});
  }
  // The folder has proved writable; a probe file that stays behind harms nothing.
  (void)platform::removeFile(probe);
  return {};
}

std::vector<std::string> runtimeFolders(const std::string& installDir) {
  std::vector<std::string> out;
  for (std::string_view name : platform::runtimeFolderNames()) {
    out.push_back(joinPath({installDir, name}, platform::pathStyle()));
  }
  return out;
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

std::expected<ChildEnvironment, PreparationFailure> prepareChildEnvironment(
    const std::string& installDir) {
  const std::string dataDir = dataDirectoryPath(installDir);
  if (auto prepared = prepareDataDirectory(dataDir); !prepared) {
    return std::unexpected(prepared.error());
  }
  (void)platform::setEnv("DATA_DIR", dataDir);

  std::vector<std::string> folders = runtimeFolders(installDir);
  std::string path = prependToPath(
      platform::getEnv("PATH").value_or(""), folders,
      [](const std::string& folder) { return !platform::statPath(folder); },
      platform::pathListSeparator());
  (void)platform::setEnv("PATH", path);

  Result<std::string> port = findFreePort(3000);
  if (!port) {
    return std::unexpected(PreparationFailure{PreparationFailure::Step::kNoFreePort, port.error()});
  }
  ChildEnvironment out;
  out.portText = std::move(*port);
  (void)platform::setEnv("PORT", out.portText);

  out.entries = platform::environmentSnapshot();
  out.entries.push_back("DATA_DIR=" + dataDir);
  out.entries.push_back("PORT=" + out.portText);
  Result<std::optional<std::string>> file =
      platform::readSettingsFile(joinPath({installDir, ".env.local"}, platform::pathStyle()));
  if (!file) {
    return std::unexpected(PreparationFailure{PreparationFailure::Step::kEnvFile, file.error()});
  }
  if (*file) {
    for (std::string& entry : parseEnvFile(**file, launcherEnvHasValue)) {
      out.entries.push_back(std::move(entry));
    }
  }
  return out;
}

}  // namespace qm
