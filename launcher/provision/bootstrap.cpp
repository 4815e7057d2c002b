// Provisioning: each runtime that manifest.json names and whose folder is missing, under the
// install lock.
#include "launcher/provision/bootstrap.h"

#include <optional>
#include <vector>

#include "launcher/platform/filesystem.h"
#include "launcher/provision/manifest.h"

namespace qm::provision {

namespace {

struct Missing {
  const char* displayName;
  std::string folder;
  RuntimeEntry entry;
};

std::vector<Missing> missingRuntimes(const InstallLayout& layout, const RuntimeManifest& manifest) {
  struct Row {
    const char* displayName;
    const std::string& folder;
    const std::optional<RuntimeEntry>& entry;
  };
  const Row rows[] = {{"Node.js", layout.nodeFolder, manifest.Node},
                      {"Python", layout.pythonFolder, manifest.Python}};
  std::vector<Missing> out;
  for (const Row& row : rows) {
    if (!row.entry || row.entry->URL.empty()) continue;
    // Anything under that name counts as installed.
    if (!platform::statPath(row.folder)) continue;
    out.push_back(Missing{row.displayName, row.folder, *row.entry});
  }
  return out;
}

}  // namespace

Result<std::optional<platform::FileLock>> bootstrapRuntime(
    const InstallLayout& layout, const RuntimeDownloader& download,
    const std::function<void()>& announceWait) {
  Result<std::optional<std::string>> text = platform::readSettingsFile(layout.manifest);
  if (!text) return fail(Error::wrap("cannot read manifest.json", text.error()));
  if (!*text) return std::nullopt;
  Result<RuntimeManifest> manifest = decodeManifest(**text);
  if (!manifest) return fail(Error::wrap("invalid manifest.json", manifest.error()));
  if (missingRuntimes(layout, *manifest).empty()) return std::nullopt;

  const std::string& lockPath = layout.installLock;
  Result<std::optional<platform::FileLock>> lock = platform::FileLock::tryAcquire(lockPath);
  if (!lock) return fail(Error::wrap("cannot lock the install directory", lock.error()));
  if (!*lock) {
    if (announceWait) announceWait();
    Result<platform::FileLock> waited = platform::FileLock::acquire(lockPath);
    if (!waited) return fail(Error::wrap("cannot lock the install directory", waited.error()));
    lock->emplace(std::move(*waited));
  }
  // Another launcher may have filled some folders while this one waited for the lock.
  for (const Missing& m : missingRuntimes(layout, *manifest)) {
    if (Error e = download(m.displayName, m.folder, m.entry.URL, m.entry.SHA256)) return fail(e);
  }
  return lock;
}

}  // namespace qm::provision
