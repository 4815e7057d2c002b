#include "launcher/main/launch.h"

#include <optional>
#include <string_view>
#include <tuple>

#include "launcher/base/path.h"
#include "launcher/base/text.h"
#include "launcher/environment/child_environment.h"
#include "launcher/main/fatal.h"
#include "launcher/net/client.h"
#include "launcher/platform/console.h"
#include "launcher/platform/host.h"
#include "launcher/platform/round_trip.h"
#include "launcher/platform/process.h"
#include "launcher/provision/bootstrap.h"
#include "launcher/provision/download.h"
#include "launcher/server/browser.h"
#include "launcher/server/readiness.h"
#include "launcher/server/server.h"
#include "launcher/server/shutdown.h"

namespace qm {

namespace {

constexpr std::string_view kHttpClientMessage = "Error: cannot use the HTTP client: %s\n";

}  // namespace

int runLauncher() {
  Result<std::string> exe = platform::executablePath();
  if (!exe) {
    fatalExit(formatText("Error: cannot determine executable path: %s\n", {exe.error().message()}));
  }
  const std::string installDir = dirName(*exe, platform::pathStyle());

  // Held from a provisioning start until this launcher's server listens, so that a second
  // launcher that waited for the runtimes does not pick the same port. Released before any
  // fatal exit: the Enter prompt must not keep the other launcher waiting.
  platform::FileLock installLock;
  auto fail = [&installLock](std::string_view message) {
    installLock = platform::FileLock();
    fatalExit(message);
  };

  const net::Fetch fetch = net::get;
  Error provisioned = bootstrapRuntime(
      installDir,
      [&fetch](const std::string& name, const std::string& folder, const std::string& url,
               const std::string& sha256) {
        return downloadAndExtract(name, folder, url, sha256, fetch);
      },
      &installLock,
      [] { platform::writeText(platform::OutStream::kOutput, kWaitingForInstallMessage); });
  if (provisioned) {
    fail(formatText("Error: runtime bootstrap failed: %s\n", {provisioned.message()}));
  }

  auto prepared = prepareChildEnvironment(installDir);
  if (!prepared) fail(prepared.error().message());

  if (auto missing = checkServerFiles(installDir)) fail(*missing);
  // The HTTP client loads beside the launch sequence; when it has failed by now, no server is
  // started that the probe could never reach.
  if (std::optional<Error> http = platform::httpClientStatusIfLoaded(); http && *http) {
    fail(formatText(kHttpClientMessage, {http->message()}));
  }
  Result<std::shared_ptr<platform::Process>> server = startServer(installDir, prepared->entries);
  if (!server) fail(formatText("Error: failed to start server: %s\n", {server.error().message()}));
  ShutdownQueue& shutdown = startShutdownWatcher(*server, [] { platform::exitProcess(kExitOk); });

  if (Error http = platform::httpClientStatus()) {
    // The probe could only spend its whole budget: the server is stopped instead.
    installLock = platform::FileLock();
    (*server)->terminate();
    // Only so that it is gone before the prompt: how it ended is this launcher's doing.
    std::ignore = (*server)->wait();
    stopWatching(shutdown);
    fatalExit(formatText(kHttpClientMessage, {http.message()}));
  }
  const Readiness readiness = waitForServer(readinessUrl(prepared->portText), **server);
  installLock = platform::FileLock();
  if (readiness == Readiness::kServerEnded) {
    // The server may have ended because the watcher is stopping it.
    stopWatching(shutdown);
    fatalExit(kServerEndedMessage);
  }
  const std::string appUrl = applicationUrl(prepared->portText);
  // A Ctrl-C during the probe may have the watcher shutting down already: then neither the
  // banner nor the browser may follow its line.
  const bool announced = shutdown.runUnlessHeld([&] {
    platform::writeText(platform::OutStream::kOutput, readinessBanner(appUrl));
    if (readiness == Readiness::kReady) {
      openBrowser(appUrl);
    } else {
      platform::writeText(platform::OutStream::kError, kNotReadyWarning);
    }
  });
  if (!announced) letPendingShutdownFinish(shutdown);

  Result<platform::ProcessEnd> end = (*server)->wait();
  // The server may have ended from the same Ctrl-C that reached the watcher: then it is a
  // shutdown, whatever the server's status.
  stopWatching(shutdown);
  if (!end) {
    fatalExit(formatText("Error: cannot wait for the server: %s\n", {end.error().message()}));
  }
  if (std::optional<std::string> message = serverEndMessage(*end)) fatalExit(*message);
  return kExitOk;
}

}  // namespace qm
