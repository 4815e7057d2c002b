// Provisioning of the runtimes that manifest.json names.
#pragma once

#include <functional>
#include <string>

#include "launcher/base/error.h"
#include "launcher/platform/filesystem.h"

namespace qm::provision {

/// Fetches one runtime into its folder: display name, target folder, URL, expected SHA-256.
using RuntimeDownloader =
    std::function<Error(const std::string& displayName, const std::string& folder,
                        const std::string& url, const std::string& sha256)>;

/// The lock file that keeps two launchers from provisioning the same install at once.
inline constexpr const char* kInstallLockName = ".quillmoor.lock";

/// Provisions every runtime that manifest.json in `installDir` names and whose folder does not
/// exist, in the order Node.js, Python, with `download`. No manifest (or one that cannot be
/// read) means nothing to do; one that is not a regular file of at most 1 MiB fails with
/// "cannot read manifest.json: " and the reason, which names it. When something is missing, the
/// install lock is held while the folders are checked again and filled, so a second launcher waits
/// and then finds them. The first failing download ends the walk with its error unchanged. When the
/// lock was taken and `keepLock` is given, the lock is handed over there instead of being released,
/// so that the caller can hold it until its server listens and a second launcher then finds another
/// port. When another launcher holds the lock, `announceWait` (if given) is called once before the
/// wait for it; it is not called when the lock is free at once.
Error bootstrapRuntime(const std::string& installDir, const RuntimeDownloader& download,
                       platform::FileLock* keepLock = nullptr,
                       const std::function<void()>& announceWait = {});

/// For standard output when another launcher holds the install lock.
inline constexpr const char* kWaitingForInstallMessage =
    "Waiting for another Quillmoor launcher to finish installing...\n";

}  // namespace qm::provision
