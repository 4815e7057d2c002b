// The launch sequence: one start's steps in the order they run, each ending the start with an
// error value; what the start holds is let go of by its Holdings.
#include "launcher/main/launch.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/environment/child_environment.h"
#include "launcher/environment/install_layout.h"
#include "launcher/main/fatal.h"
#include "launcher/main/holdings.h"
#include "launcher/net/client.h"
#include "launcher/platform/code_integrity.h"
#include "launcher/platform/console.h"
#include "launcher/platform/process.h"
#include "launcher/platform/process_identity.h"
#include "launcher/platform/round_trip.h"
#include "launcher/provision/bootstrap.h"
#include "launcher/provision/download.h"
#include "launcher/server/browser.h"
#include "launcher/server/left_server.h"
#include "launcher/server/port_owners.h"
#include "launcher/server/readiness.h"
#include "launcher/server/server.h"
#include "launcher/server/shutdown.h"

namespace qm {

namespace {

Error httpClientError(const Error& cause) {
  return Error::wrap("cannot use the HTTP client", cause);
}

// One start: its steps, and what each hands the next.
class Launch {
 public:
  explicit Launch(InstallLayout layout)
      : layout_(std::move(layout)), holdings_(layout_.runningRecord) {}

  Result<int> run() {
    // Another launcher of this install directory runs: this start only sends the user there.
    if (claimInstallDirectory()) return kExitOk;
    if (Error e = provision()) return fail(e);
    if (Error e = prepareEnvironment()) return fail(e);
    if (Error e = startServerProcess()) return fail(e);
    if (Error e = waitForReadiness()) return fail(e);
    announceAndOpenBrowser();
    if (Error e = waitForServerEnd()) return fail(e);
    return kExitOk;
  }

 private:
  // True when another launcher runs there; the start cannot fail here.
  bool claimInstallDirectory();
  void publishServer();
  Error provision();
  Error prepareEnvironment();
  Error startServerProcess();
  Error stopServer(const Error& why);
  Error waitForReadiness();
  // Nothing left that can fail: what is posted is written or dropped with the console.
  void announceAndOpenBrowser();
  Error waitForServerEnd();

  const InstallLayout layout_;
  Holdings holdings_;
  ChildEnvironment environment_;
  std::shared_ptr<platform::Process> server_;
  ShutdownWatch* watch_ = nullptr;
  Readiness readiness_ = Readiness::kTimedOut;
  // The loopback address the server left free on its port, held until the launcher ends.
  std::vector<platform::TcpListener> heldAddresses_;
};

// A launcher ended from outside leaves its server running: the record it held names that one,
// which this start ends before it goes on.
bool Launch::claimInstallDirectory() {
  if (holdings_.sendToRunningLauncher()) return true;
  if (std::optional<platform::ProcessIdentity> left = holdings_.serverLeftBehind()) {
    endServerLeftBehind(*left, layout_.nodeExecutable);
  }
  return false;
}

// The install lock is held from a provisioning start until this launcher's server listens, so
// that a second launcher that waited for the runtimes does not pick the same port.
Error Launch::provision() {
  const net::Fetch fetch = net::get;
  Result<std::optional<platform::FileLock>> lock = provision::bootstrapRuntime(
      layout_,
      [&fetch](const std::string& name, const std::string& folder, const std::string& url,
               const std::string& sha256) {
        return provision::downloadAndExtract(name, folder, url, sha256, fetch);
      },
      [] {
        platform::writeText(platform::OutStream::kOutput, provision::kWaitingForInstallMessage);
      });
  if (!lock) return Error::wrap("runtime bootstrap failed", lock.error());
  holdings_.holdInstallLock(std::move(*lock));
  return {};
}

Error Launch::prepareEnvironment() {
  Result<ChildEnvironment> prepared = prepareChildEnvironment(layout_);
  if (!prepared) return prepared.error();
  environment_ = std::move(*prepared);
  holdings_.publishUrl(environment_.portText);
  return {};
}

// The HTTP client loads beside the launch sequence. When it has failed by the time the files
// are checked, no server is started that the probe could never reach; when it fails while the
// server starts, the probe could only spend its whole budget, and the server is stopped.
Error Launch::startServerProcess() {
  if (Error missing = checkServerFiles(layout_)) return missing;
  if (std::optional<Error> http = platform::httpClientStatusIfLoaded(); http && *http) {
    return httpClientError(*http);
  }
  holdings_.suspendConsoleMode();
  Result<std::shared_ptr<platform::Process>> server = startServer(layout_, environment_.entries);
  if (!server) return Error::wrap("failed to start server", server.error());
  server_ = std::move(*server);
  publishServer();
  watch_ = &holdings_.watchServer(server_);
  if (Error http = platform::httpClientStatus()) return stopServer(httpClientError(http));
  return {};
}

// A server whose creation time cannot be read stays out of the record: a start after this
// launcher's forced end then leaves it alone.
void Launch::publishServer() {
  Result<std::unique_ptr<platform::OpenedProcess>> opened = platform::openProcess(server_->id());
  if (!opened) return;
  Result<std::uint64_t> created = (*opened)->creationTime();
  if (created) holdings_.publishServer(platform::ProcessIdentity{server_->id(), *created});
}

Error Launch::stopServer(const Error& why) {
  holdings_.releaseInstallLock();
  server_->terminate();
  // Only so that it is gone before the prompt: how it ended is this launcher's doing.
  (void)server_->wait();
  return why;
}

Error Launch::waitForReadiness() {
  readiness_ = waitForServer(readinessUrl(environment_.portText), *server_);
  holdings_.releaseInstallLock();
  // The server may have ended because the watcher is stopping it: the Holdings' release waits
  // for the watcher then.
  if (readiness_ == Readiness::kServerEnded) {
    return serverEndedBeforeReadyError(platform::smartAppControlOn());
  }
  return {};
}

// A Ctrl-C during the probe may have the watcher shutting down already: then neither the banner
// nor the browser may follow its line. Only a server that answers has taken its addresses: the
// hold on the one it left free comes after, so that it never keeps the server from one.
void Launch::announceAndOpenBrowser() {
  const std::string appUrl = applicationUrl(environment_.portText);
  std::optional<std::string> otherUsers;
  if (readiness_ == Readiness::kReady) {
    PortOwners owners = checkPortOwners(std::stoi(environment_.portText), true);
    heldAddresses_ = std::move(owners.held);
    otherUsers = std::move(owners.warning);
  }
  const bool announced = runUnlessShuttingDown(*watch_, [&] {
    if (otherUsers) {
      watch_->output.post(platform::OutStream::kError,
                          "\n" + *otherUsers + "Close this window to stop the server.\n\n");
      return;
    }
    announceServer(*watch_, appUrl, readiness_);
    if (readiness_ == Readiness::kReady) openBrowser(appUrl);
  });
  if (!announced) letPendingShutdownFinish(*watch_);
}

Error Launch::waitForServerEnd() {
  Result<platform::ProcessEnd> end = server_->wait();
  // The server may have ended from the same Ctrl-C that reached the watcher: then it is a
  // shutdown, whatever the server's status, and the watcher ends the process here.
  holdings_.stopWatchingServer();
  if (!end) return Error::wrap("cannot wait for the server", end.error());
  return serverEndError(*end);
}

}  // namespace

Result<int> runLauncher() {
  Result<std::string> exe = platform::executablePath();
  if (!exe) return fail(Error::wrap("cannot determine executable path", exe.error()));
  Launch launch(InstallLayout::ofLauncher(*exe));
  return launch.run();
}

}  // namespace qm
