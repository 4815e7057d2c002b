// The install directory's layout, for either path style.
#include "launcher/environment/install_layout.h"

namespace qm {

InstallLayout InstallLayout::at(std::string_view root, PathStyle style) {
  const bool windows = style == PathStyle::kWindows;
  auto under = [&](std::initializer_list<std::string_view> parts) {
    std::string path(root);
    for (std::string_view part : parts) path = joinPath({path, part}, style);
    return path;
  };
  InstallLayout layout;
  layout.root = cleanPath(root, style);
  layout.nodeFolder = under({"node"});
  layout.pythonFolder = under({"python"});
  // The runtimes' own archives: on Windows the executables lie at the top of the folder (and
  // pip's under Scripts), elsewhere under bin.
  layout.nodeExecutableName = windows ? "node.exe" : "node";
  layout.nodeExecutable = windows ? under({"node", "node.exe"}) : under({"node", "bin", "node"});
  layout.pathFolders =
      windows ? std::vector{under({"node"}), under({"python"}), under({"python", "Scripts"})}
              : std::vector{under({"node", "bin"}), under({"python", "bin"})};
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
