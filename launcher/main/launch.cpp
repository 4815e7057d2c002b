// The launch sequence, top to bottom: provisioning, surroundings, server start, readiness, the wait
// for the server's end; every failure ends here in the fatal exit.
#include "launcher/main/launch.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/base/path.h"
#include "launcher/environment/child_environment.h"
#include "launcher/environment/server_environment.h"
#include "launcher/main/fatal.h"
#include "launcher/main/running_record.h"
#include "launcher/net/client.h"
#include "launcher/platform/console.h"
#include "launcher/platform/host.h"
#include "launcher/platform/process.h"
#include "launcher/platform/round_trip.h"
#include "launcher/provision/bootstrap.h"
#include "launcher/provision/download.h"
#include "launcher/server/browser.h"
#include "launcher/server/readiness.h"
#include "launcher/server/server.h"
#include "launcher/server/shutdown.h"

namespace qm {

namespace {

Error httpClientError(const Error& cause) {
  return Error::wrap("cannot use the HTTP client", cause);
}

}  // namespace

int runLauncher() {
  Result<std::string> exe = platform::executablePath();
  if (!exe) {
    fatalExit(Error::wrap("cannot determine executable path", exe.error()));
  }
  const std::string installDir = dirName(*exe, platform::pathStyle());
  // Another launcher of this install directory runs: this start only sends the user there.
  if (sendToRunningLauncher(installDir)) return kExitOk;

  // Held from a provisioning start until this launcher's server listens, so that a second
  // launcher that waited for the runtimes does not pick the same port. Released before any
  // fatal exit: the Enter prompt must not keep the other launcher waiting.
  platform::FileLock installLock;
  auto fatal = [&installLock](const Error& error) {
    installLock = platform::FileLock();
    fatalExit(error);
  };

  const net::Fetch fetch = net::get;
  Error provisioned = provision::bootstrapRuntime(
      installDir,
      [&fetch](const std::string& name, const std::string& folder, const std::string& url,
               const std::string& sha256) {
        return provision::downloadAndExtract(name, folder, url, sha256, fetch);
      },
      &installLock,
      [] {
        platform::writeText(platform::OutStream::kOutput, provision::kWaitingForInstallMessage);
      });
  if (provisioned) {
    fatal(Error::wrap("runtime bootstrap failed", provisioned));
  }

  Result<ChildEnvironment> prepared = prepareChildEnvironment(installDir);
  if (!prepared) fatal(prepared.error());
  publishRunningUrl(prepared->portText);

  if (Error missing = checkServerFiles(installDir)) fatal(missing);
  // The HTTP client loads beside the launch sequence; when it has failed by now, no server is
  // started that the probe could never reach.
  if (std::optional<Error> http = platform::httpClientStatusIfLoaded(); http && *http) {
    fatal(httpClientError(*http));
  }
  Result<std::vector<std::string>> environment = serverEnvironment(prepared->entries);
  // From here on every end of the launcher puts the console's mode back (the fatal exit does
  // so before its message), unless the launcher is ended from outside.
  platform::suspendQuickEdit();
  Result<std::shared_ptr<platform::Process>> server =
      environment ? startServer(installDir, std::move(*environment)) : fail(environment.error());
  if (!server) fatal(Error::wrap("failed to start server", server.error()));
  ShutdownWatch& shutdown = startShutdownWatcher(*server, [] {
    platform::restoreQuickEdit();
    platform::exitProcess(kExitOk);
  });

  if (Error http = platform::httpClientStatus()) {
    // The probe could only spend its whole budget: the server is stopped instead.
    installLock = platform::FileLock();
    (*server)->terminate();
    // Only so that it is gone before the prompt: how it ended is this launcher's doing.
    (void)(*server)->wait();
    stopWatching(shutdown);
    fatalExit(httpClientError(http));
  }
  const Readiness readiness = waitForServer(readinessUrl(prepared->portText), **server);
  installLock = platform::FileLock();
  if (readiness == Readiness::kServerEnded) {
    // The server may have ended because the watcher is stopping it.
    stopWatching(shutdown);
    fatalExit(Error::make("server exited before it was ready"));
  }
  const std::string appUrl = applicationUrl(prepared->portText);
  // A Ctrl-C during the probe may have the watcher shutting down already: then neither the
  // banner nor the browser may follow its line.
  const bool announced =
      announceServer(shutdown, appUrl, readiness, [&appUrl] { openBrowser(appUrl); });
  if (!announced) letPendingShutdownFinish(shutdown);

  Result<platform::ProcessEnd> end = (*server)->wait();
  // The server may have ended from the same Ctrl-C that reached the watcher: then it is a
  // shutdown, whatever the server's status.
  stopWatching(shutdown);
  if (!end) {
    fatalExit(Error::wrap("cannot wait for the server", end.error()));
  }
  if (Error ended = serverEndError(*end)) fatalExit(ended);
  platform::restoreQuickEdit();
  return kExitOk;
}

}  // namespace qm
