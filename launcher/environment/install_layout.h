// The install directory's layout: every path the launcher uses under the folder it was started
// from, named once. The rule is portable; the path style chooses the runtimes' own layout.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/path.h"
#include "launcher/platform/host.h"

namespace qm {

/// The paths under one install directory, all joined and cleaned in one path style.
struct InstallLayout {
  /// The install directory itself: the folder the launcher lies in.
  std::string root;
  /// The runtime folders that provisioning fills, one for each row of `kRuntimes` in its order,
  /// each counting as installed once it exists.
  std::vector<std::string> runtimeFolders;
  /// The node executable, and its file name as messages name it.
  std::string nodeExecutable;
  std::string nodeExecutableName;
  /// The runtime folders put in front of the server's `PATH`, in the order they are prepended
  /// (so the last one present ends up first).
  std::vector<std::string> pathFolders;
  /// "app/server.js", the script node runs.
  std::string serverScript;
  /// "data", the application's own folder, and the file that proves it writable.
  std::string dataFolder;
  std::string writeProbe;
  /// "manifest.json", which names the runtimes to provision.
  std::string manifest;
  /// ".env.local", the lines added to the server's environment.
  std::string envFile;
  /// ".quillmoor.lock", held while the runtimes are provisioned.
  std::string installLock;
  /// ".quillmoor.running", the running launcher's record.
  std::string runningRecord;
  /// ".quillmoor.roots.pem", the system's trusted root certificates for the server (Windows).
  std::string rootsFile;

  /// The layout under the install directory `root`.
  static InstallLayout at(std::string_view root, PathStyle style = platform::pathStyle());

  /// The layout of the install directory that holds the launcher at `launcherPath`.
  static InstallLayout ofLauncher(std::string_view launcherPath,
                                  PathStyle style = platform::pathStyle());
};

}  // namespace qm
