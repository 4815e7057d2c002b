// The install directory's layout, for either path style.
#include "launcher/environment/install_layout.h"

#include "launcher/environment/runtimes.h"

namespace qm {

InstallLayout InstallLayout::at(std::string_view root, PathStyle style) {
  auto under = [&](std::initializer_list<std::string_view> parts) {
    std::string path(root);
    for (std::string_view part : parts) path = joinPath({path, part}, style);
    return path;
  };
  InstallLayout layout;
  layout.root = cleanPath(root, style);
  for (const RuntimeKind& runtime : kRuntimes) {
    layout.runtimeFolders.push_back(under({runtime.folder}));
    for (std::string_view folder : runtime.pathFolders(style)) {
      if (!folder.empty()) layout.pathFolders.push_back(under({runtime.folder, folder}));
    }
  }
  const RuntimeKind& node = kRuntimes[kNodeRuntime];
  const std::string_view executable = node.executable(style);
  layout.nodeExecutable = under({node.folder, executable});
  layout.nodeExecutableName = executable.substr(executable.rfind('/') + 1);
  layout.serverScript = under({"app", "server.js"});
  layout.dataFolder = under({"data"});
  layout.writeProbe = under({"data", ".write-test"});
  layout.manifest = under({"manifest.json"});
  layout.envFile = under({".env.local"});
  layout.installLock = under({".quillmoor.lock"});
  layout.runningRecord = under({".quillmoor.running"});
  layout.rootsFile = under({".quillmoor.roots.pem"});
  return layout;
}

InstallLayout InstallLayout::ofLauncher(std::string_view launcherPath, PathStyle style) {
  return at(dirName(launcherPath, style), style);
}

}  // namespace qm
