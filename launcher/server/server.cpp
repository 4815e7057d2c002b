// The server process: its files, its environment, its start, and the error of its end.
#include "launcher/server/server.h"

#include <unordered_map>

#include "launcher/base/path.h"
#include "launcher/base/text.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"

namespace qm {

namespace {

// The name of a "name=value" entry. Windows keeps per-drive folders in entries such as
// "=C:=C:\x", whose name begins with the "=".
std::string_view entryName(std::string_view entry) {
  std::size_t eq = entry.find('=', 1);
  return entry.substr(0, eq);
}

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

Result<std::vector<std::string>> serverEnvironment(const std::vector<std::string>& entries,
                                                   bool ignoreCase,
                                                   const std::optional<std::string>& systemRoot) {
  auto key = [ignoreCase](std::string_view name) {
    return ignoreCase ? asciiLower(name) : std::string(name);
  };
  if (const std::string* bad = firstWithNul(entries)) {
    const std::string_view name = entryName(*bad);
    return fail(Error::make("environment entry contains a NUL character: " +
                            std::string(name.substr(0, name.find('\0')))));
  }
  std::unordered_map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < entries.size(); ++i) last[key(entryName(entries[i]))] = i;
  std::vector<std::string> out;
  out.reserve(last.size() + 1);
  bool hasSystemRoot = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string name = key(entryName(entries[i]));
    if (last[name] != i) continue;
    hasSystemRoot = hasSystemRoot || equalsIgnoreCase(name, "SYSTEMROOT");
    out.push_back(entries[i]);
  }
  if (!hasSystemRoot && systemRoot) out.push_back("SYSTEMROOT=" + *systemRoot);
  return out;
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

Result<std::shared_ptr<platform::Process>> startServer(
    const std::string& installDir, const std::vector<std::string>& childEnvironment) {
  Result<std::vector<std::string>> env = serverEnvironment(
      childEnvironment, platform::envNamesIgnoreCase(), platform::getEnv("SYSTEMROOT"));
  if (!env) return fail(env.error());
  platform::ProcessOptions options;
  options.program = nodeExecutablePath(installDir);
  options.args = {serverScriptPath(installDir)};
  options.workingDirectory = installDir;
  options.environment = std::move(*env);
  Result<std::unique_ptr<platform::Process>> process = platform::startProcess(options);
  if (!process) return fail(process.error());
  return std::shared_ptr<platform::Process>(std::move(*process));
}

}  // namespace qm
