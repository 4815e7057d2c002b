// Provisioning: each runtime that manifest.json names and whose folder is missing, under the
// install lock.
#include "launcher/provision/bootstrap.h"

#include <optional>
#include <vector>

#include "launcher/environment/runtimes.h"
#include "launcher/platform/filesystem.h"
#include "launcher/provision/manifest.h"

namespace qm::provision {

namespace {

// Finds the runtimes whose folders are missing and fills them in turn through the caller's
// download function, under the install lock. The manifest is read once, but the folders are
// checked twice: first without the lock, so that a start with nothing to do leaves it alone, then
// again while holding it. The lock goes back to the caller on success; on a failed download it is
// released on return.
struct Missing {
  std::string_view displayName;
  std::string folder;
  RuntimeEntry entry;
};

// One index ties together kRuntimes, the manifest's entries and the layout's folders, so the three
// must keep the same order.
std::vector<Missing> missingRuntimes(const InstallLayout& layout, const RuntimeManifest& manifest) {
  std::vector<Missing> out;
  for (std::size_t i = 0; i < kRuntimeCount; ++i) {
    const std::optional<RuntimeEntry>& entry = manifest.runtimes[i];
    if (!entry || entry->URL.empty()) continue;
    // Anything under that name counts as installed.
    const std::string& folder = layout.runtimeFolders[i];
    // statPath returns an error that is false on success, so this skips a path that exists; a
    // failed stat counts as missing.
    if (!platform::statPath(folder)) continue;
    out.push_back(Missing{kRuntimes[i].displayName, folder, *entry});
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
  // An empty optional means that another holder has the lock, while a failure to try at all has
  // already returned above.
  if (!*lock) {
    if (announceWait) announceWait();
    Result<platform::FileLock> waited = platform::FileLock::acquire(lockPath);
    if (!waited) return fail(Error::wrap("cannot lock the install directory", waited.error()));
    lock->emplace(std::move(*waited));
  }
  // Another launcher may have filled some folders while this one waited for the lock.
  for (const Missing& m : missingRuntimes(layout, *manifest)) {
    if (Error e = download(std::string(m.displayName), m.folder, m.entry.URL, m.entry.SHA256))
      return fail(e);
  }
  return lock;
}

}  // namespace qm::provision
