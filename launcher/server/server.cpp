// The server process: its files, its start, and the error of its end.
#include "launcher/server/server.h"

#include "launcher/base/text.h"
#include "launcher/environment/server_environment.h"
#include "launcher/platform/filesystem.h"

namespace qm {

namespace {

Error missingFileError(std::string_view fileName, const std::string& path) {
  if (platform::statPath(path).kind() != ErrorKind::kNotExist) return {};
  return Error::make(formatText(
      "%s not found at %s\nThe portable build is incomplete or corrupted.", {fileName, path}));
}

}  // namespace

Error checkServerFiles(const platform::InstallLayout& layout) {
  if (Error e = missingFileError(layout.nodeExecutableName, layout.nodeExecutable)) {
    return e;
  }
  return missingFileError("server.js", layout.serverScript);
}

Error serverEndError(const platform::ProcessEnd& end) {
  if (end.bySignal) return Error::make("server was ended by signal " + std::to_string(end.code));
  if (end.code == 0) return {};
  std::string code = std::to_string(end.code);
  if (end.code >= 0x80000000u) {
    code = "0x" + hexDigits(end.code, 8, HexCase::kUpper);
  }
  return Error::make("server exited with code " + code);
}

Result<std::shared_ptr<platform::Process>> startServer(const platform::InstallLayout& layout,
                                                       const std::vector<std::string>& entries) {
  Result<std::vector<std::string>> environment = serverEnvironment(entries);
  if (!environment) return fail(environment.error());
  platform::ProcessOptions options;
  options.program = layout.nodeExecutable;
  options.args = {layout.serverScript};
  options.workingDirectory = layout.root;
  options.environment = std::move(*environment);
  Result<std::unique_ptr<platform::Process>> process = platform::startProcess(options);
  if (!process) return fail(process.error());
  return std::shared_ptr<platform::Process>(std::move(*process));
}

}  // namespace qm
