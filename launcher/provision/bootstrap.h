// Provisioning of the runtimes that manifest.json names.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "launcher/base/error.h"
#include "launcher/environment/install_layout.h"
#include "launcher/platform/filesystem.h"

namespace qm::provision {

/// Fetches one runtime into its folder: display name, target folder, URL, expected SHA-256.
using RuntimeDownloader =
    std::function<Error(const std::string& displayName, const std::string& folder,
                        const std::string& url, const std::string& sha256)>;

/// Provisions every runtime that the manifest of `layout` names and whose folder does not
/// exist, in the order of `kRuntimes`, with `download`. No manifest (or one that cannot be
/// read) means nothing to do; one that is not a regular file of at most 1 MiB fails with
/// "cannot read manifest.json: " and the reason, which names it. When something is missing, the
/// install lock is held while the folders are checked again and filled, so a second launcher waits
/// and then finds them. The first failing download ends the walk with its error unchanged. The
/// lock, when it was taken, is returned, so that the caller can hold it until its server listens
/// and a second launcher then finds another port; nothing is returned when nothing was missing.
/// When another launcher holds the lock, `announceWait` (if given) is called once before the
/// wait for it; it is not called when the lock is free at once.
Result<std::optional<platform::FileLock>> bootstrapRuntime(
    const InstallLayout& layout, const RuntimeDownloader& download,
    const std::function<void()>& announceWait = {});

/// For standard output when another launcher holds the install lock.
inline constexpr const char* kWaitingForInstallMessage =
    "Waiting for another Quillmoor launcher to finish installing...\n";

}  // namespace qm::provision
