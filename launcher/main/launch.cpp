#include "launcher/main/launch.h"

#include "launcher/base/path.h"
#include "launcher/base/text.h"
#include "launcher/main/fatal.h"
#include "launcher/platform/host.h"
#include "launcher/platform/process.h"
#include "launcher/provision/bootstrap.h"
#include "launcher/provision/download.h"
#include "launcher/server/server.h"
#include "launcher/server/shutdown.h"

namespace qm {

int runLauncher() {
  Result<std::string> exe = platform::executablePath();
  if (!exe) {
    fatalExit(formatText("Error: cannot determine executable path: %s\n", {exe.error().message()}));
  }
  const std::string installDir = dirName(*exe, platform::pathStyle());

  const Fetcher fetch = defaultFetcher();
  Error provisioned =
      bootstrapRuntime(installDir, [&fetch](const std::string& name, const std::string& folder,
                                            const std::string& url, const std::string& sha256) {
        return downloadAndExtract(name, folder, url, sha256, fetch);
      });
  if (provisioned) {
    fatalExit(formatText("Error: runtime bootstrap failed: %s\n", {provisioned.message()}));
  }

  const std::vector<std::string> childEnvironment = platform::environmentSnapshot();

  if (auto missing = checkServerFiles(installDir)) fatalExit(*missing);
  Result<std::shared_ptr<platform::Process>> server = startServer(installDir, childEnvironment);
  if (!server) {
    fatalExit(formatText("Error: failed to start server: %s\n", {server.error().message()}));
  }
  ShutdownQueue& shutdown = startShutdownWatcher(*server, [] { platform::exitProcess(kExitOk); });

  (*server)->wait();
  letPendingShutdownFinish(shutdown);
  return kExitOk;
}

}  // namespace qm
