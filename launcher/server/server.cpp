// The server process: its files, its start, and the error of its end.
#include "launcher/server/server.h"

#include "launcher/base/text.h"
#include "launcher/environment/runtimes.h"
#include "launcher/environment/server_environment.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"
#include "launcher/provision/manifest.h"

namespace qm {

namespace {

// Only a path that does not exist gives an error. When statPath fails for another reason, such as
// denied access, the result is empty and the file is not reported as missing.
Error missingFileError(std::string_view fileName, const std::string& path) {
  if (platform::statPath(path).kind() != ErrorKind::kNotExist) return {};
  return Error::make(
      formatText("%s not found at %s\nThe portable build is incomplete or corrupted.",
                 {fileName, escapeControls(path)}));
}

// Whether the manifest at `manifestPath` names a Node.js download, as provisioning reads it.
bool manifestNamesNode(const std::string& manifestPath) {
  Result<std::optional<std::string>> text = platform::readSettingsFile(manifestPath);
  // The read can fail, or succeed without any text; both mean that no download is known.
  if (!text || !*text) return false;
  Result<provision::RuntimeManifest> manifest = provision::decodeManifest(**text);
  if (!manifest) return false;
  const std::optional<provision::RuntimeEntry>& node = manifest->runtimes[kNodeRuntime];
  return node && !node->URL.empty();
}

// What to do about a missing file, where the install directory tells.
std::string missingFileAdvice(const InstallLayout& layout, bool nodeMissing) {
  // This comes first, so inside a zip the user is not told to delete a folder.
  if (startedInsideZip(layout.root, platform::tempDirectory(), platform::pathStyle())) {
    return kInsideZipAdvice;
  }
  const std::string& nodeFolder = layout.runtimeFolders[kNodeRuntime];
  // Deleting the folder is suggested only when it exists and the manifest has a download URL to
  // replace it from.
  if (nodeMissing && platform::isDirectory(nodeFolder) && manifestNamesNode(layout.manifest)) {
    return formatText(
        "Deleting the folder %s makes the next start download Node.js again; the data folder "
        "is kept.",
        {escapeControls(nodeFolder)});
  }
  return {};
}

}  // namespace

bool startedInsideZip(std::string_view installDir, std::string_view tempDir, PathStyle style) {
  // Both paths are lowered whatever the style, so the comparison ignores ASCII case on POSIX too.
  const std::string dir = asciiLower(cleanPath(installDir, style));
  const std::string temp = asciiLower(cleanPath(tempDir, style));
  // The install directory must be longer than the temporary one by a separator and at least one
  // more character.
  if (temp.empty() || dir.size() <= temp.size() + 1 || !dir.starts_with(temp)) return false;
  // Keeps "/tmpfoo" from counting as a folder below "/tmp". The second test is for a temporary
  // directory that itself ends in a separator, such as "/".
  if (!isPathSeparator(dir[temp.size()], style) && !isPathSeparator(temp.back(), style)) {
    return false;
  }
  std::string below = dir.substr(temp.size());
  while (!below.empty() && isPathSeparator(below.front(), style)) below.erase(0, 1);
  std::size_t end = 0;
  while (end < below.size() && !isPathSeparator(below[end], style)) ++end;
  const std::string_view first = std::string_view(below).substr(0, end);
  // The first folder below the temporary one is enough here: "temp1_app.zip" matches even when
  // nothing follows it.
  if (first.starts_with("temp") && first.ends_with(".zip")) return true;
  for (std::size_t at = below.find(".zip"); at != std::string::npos;
       at = below.find(".zip", at + 1)) {
    // Elsewhere ".zip" must end a folder name that has something after it: "x/app.zip/bin"
    // matches, while "x/app.zip" and "x/app.zipped/bin" do not.
    if (at + 4 < below.size() && isPathSeparator(below[at + 4], style)) return true;
  }
  return false;
}

Error checkServerFiles(const InstallLayout& layout) {
  // Only the first missing file is reported, the Node.js executable before the script.
  if (Error e = missingFileError(layout.nodeExecutableName, layout.nodeExecutable)) {
    std::string advice = missingFileAdvice(layout, true);
    return advice.empty() ? e : e.withAdvice(std::move(advice));
  }
  Error e = missingFileError("server.js", layout.serverScript);
  // With false the advice to delete the Node.js folder is ruled out, as a new download of Node.js
  // would not bring the script back.
  std::string advice = e ? missingFileAdvice(layout, false) : std::string();
  return advice.empty() ? e : e.withAdvice(std::move(advice));
}

Error serverEndError(const platform::ProcessEnd& end) {
  // Tested before the code is compared with 0, because after a signal the code holds the signal's
  // number and not an exit status.
  if (end.bySignal) return Error::make("server was ended by signal " + std::to_string(end.code));
  if (end.code == 0) return {};
  std::string code = std::to_string(end.code);
  // Windows reports a crash as a large status value, which is easier to recognise in hexadecimal:
  // 3221225477 is shown as 0xC0000005.
  if (end.code >= 0x80000000u) {
    code = "0x" + hexDigits(end.code, 8, HexCase::kUpper);
  }
  return Error::make("server exited with code " + code);
}

Error serverEndedBeforeReadyError(bool smartAppControlOn) {
  Error e = Error::make("server exited before it was ready");
  return smartAppControlOn ? e.withAdvice(kSmartAppControlAdvice) : e;
}

Result<std::shared_ptr<platform::Process>> startServer(const InstallLayout& layout,
                                                       const std::vector<std::string>& entries) {
  // The environment is built first, so a failure there returns before any process is started.
  Result<std::vector<std::string>> environment = serverEnvironment(entries);
  if (!environment) return fail(environment.error());
  platform::ProcessOptions options;
  options.program = layout.nodeExecutable;
  options.args = {layout.serverScript};
  options.workingDirectory = layout.root;
  options.environment = std::move(*environment);
  Result<std::unique_ptr<platform::Process>> process = platform::startProcess(options);
  if (!process) return fail(process.error());
  // Ownership passes from the unique pointer to a shared one, so several holders can keep the
  // process object alive.
  return std::shared_ptr<platform::Process>(std::move(*process));
}

}  // namespace qm
