// Provisioning: each runtime that manifest.json names and whose folder is missing, under the
// install lock.
#include "launcher/provision/bootstrap.h"

#include <optional>
#include <vector>

#include "launcher/base/path.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"
#include "launcher/provision/manifest.h"

namespace qm::provision {

namespace {

struct Missing {
  const char* displayName;
  std::string folder;
  RuntimeEntry entry;
};

std::vector<Missing> missingRuntimes(const std::string& installDir,
                                     const RuntimeManifest& manifest) {
  struct Row {
    const char* displayName;
    const char* folder;
    const std::optional<RuntimeEntry>& entry;
  };
  const Row rows[] = {{"Node.js", "node", manifest.Node}, {"Python", "python", manifest.Python}};
  std::vector<Missing> out;
  for (const Row& row : rows) {
    if (!row.entry || row.entry->URL.empty()) continue;
    std::string folder = joinPath({installDir, row.folder}, platform::pathStyle());
    // Anything under that name counts as installed.
    if (!platform::statPath(folder)) continue;
    out.push_back(Missing{row.displayName, std::move(folder), *row.entry});
  }
  return out;
}

}  // namespace

Error bootstrapRuntime(const std::string& installDir, const RuntimeDownloader& download,
                       platform::FileLock* keepLock, const std::function<void()>& announceWait) {
  Result<std::optional<std::string>> text =
      platform::readSettingsFile(joinPath({installDir, "manifest.json"}, platform::pathStyle()));
  if (!text) return Error::wrap("cannot read manifest.json", text.error());
  if (!*text) return {};
  Result<RuntimeManifest> manifest = decodeManifest(**text);
  if (!manifest) return Error::wrap("invalid manifest.json", manifest.error());
  if (missingRuntimes(installDir, *manifest).empty()) return {};

  const std::string lockPath = joinPath({installDir, kInstallLockName}, platform::pathStyle());
  Result<std::optional<platform::FileLock>> lock = platform::FileLock::tryAcquire(lockPath);
  if (!lock) return Error::wrap("cannot lock the install directory", lock.error());
  if (!*lock) {
    if (announceWait) announceWait();
    Result<platform::FileLock> waited = platform::FileLock::acquire(lockPath);
    if (!waited) return Error::wrap("cannot lock the install directory", waited.error());
    lock->emplace(std::move(*waited));
  }
  // Another launcher may have filled some folders while this one waited for the lock.
  for (const Missing& m : missingRuntimes(installDir, *manifest)) {
    if (Error e = download(m.displayName, m.folder, m.entry.URL, m.entry.SHA256)) return e;
  }
  if (keepLock != nullptr) *keepLock = std::move(**lock);
  return {};
}

}  // namespace qm::provision
