// The server process: its files, its start, and the error of its end.
#include "launcher/server/server.h"

#include "launcher/base/path.h"
#include "launcher/base/text.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"

namespace qm {

namespace {

Error missingFileError(std::string_view fileName, const std::string& path) {
  if (platform::statPath(path).kind() != ErrorKind::kNotExist) return {};
  return Error::make(formatText(
      "%s not found at %s\nThe portable build is incomplete or corrupted.", {fileName, path}));
}

}  // namespace

std::string nodeExecutablePath(const std::string& installDir) {
  std::string path = installDir;
  for (std::string_view piece : platform::nodeExecutablePieces()) {
    path = joinPath({path, piece}, platform::pathStyle());
  }
  return path;
}

std::string serverScriptPath(const std::string& installDir) {
  return joinPath({installDir, "app", "server.js"}, platform::pathStyle());
}

Error checkServerFiles(const std::string& installDir) {
  if (Error e = missingFileError(platform::nodeExecutableName(), nodeExecutablePath(installDir))) {
    return e;
  }
  return missingFileError("server.js", serverScriptPath(installDir));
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

Result<std::shared_ptr<platform::Process>> startServer(const std::string& installDir,
                                                       std::vector<std::string> environment) {
  platform::ProcessOptions options;
  options.program = nodeExecutablePath(installDir);
  options.args = {serverScriptPath(installDir)};
  options.workingDirectory = installDir;
  options.environment = std::move(environment);
  Result<std::unique_ptr<platform::Process>> process = platform::startProcess(options);
  if (!process) return fail(process.error());
  return std::shared_ptr<platform::Process>(std::move(*process));
}

}  // namespace qm
