// The running launcher's record: its claim at the start, what it publishes, its release.
#include "launcher/main/running_record.h"

#include <string>
#include <thread>
#include <utility>

#include "launcher/base/text.h"
#include "launcher/main/record_wait.h"
#include "launcher/main/running_record_text.h"
#include "launcher/platform/console.h"
#include "launcher/provision/bootstrap.h"
#include "launcher/server/browser.h"
#include "launcher/server/port_owners.h"
#include "launcher/server/readiness.h"

namespace qm {

namespace {

using std::chrono::milliseconds;

RecordWait systemRecordWait() {
  RecordWait wait;
  wait.answers = answersReady;
  wait.wallNow = [] { return std::chrono::system_clock::now(); };
  wait.steadyNow = [] { return std::chrono::steady_clock::now(); };
  wait.sleep = [](milliseconds pause) { std::this_thread::sleep_for(pause); };
  wait.announceWait = [] {
    platform::writeText(platform::OutStream::kOutput, provision::kWaitingForInstallMessage);
  };
  return wait;
}

// The line of a start that found its install directory's launcher running, for standard output.
std::string alreadyRunningLine(std::string_view applicationUrl) {
  return formatText("Quillmoor is already running at %s\n", {applicationUrl});
}

}  // namespace

bool RunningRecord::sendToRunningLauncher() {
  RecordClaim claim = claimRunningRecord(path_, systemRecordWait());
  if (!claim.elsewhere) {
    held_ = std::move(claim.record);
    left_ = claim.left;
    return false;
  }
  platform::writeText(platform::OutStream::kOutput,
                      alreadyRunningLine(claim.elsewhere->applicationUrl));
  if (claim.elsewhere->answered) {
    // The running launcher holds what it could; this start only looks.
    PortOwners owners = checkPortOwners(std::stoi(claim.elsewhere->portText), false);
    if (owners.warning) {
      platform::writeText(platform::OutStream::kError, *owners.warning);
    } else {
      openBrowserBeforeExit(claim.elsewhere->applicationUrl);
    }
  } else {
    platform::writeText(platform::OutStream::kError, notReadyWarning());
  }
  return true;
}

void RunningRecord::publish(std::string_view portText) {
  port_ = std::string(portText);
  written_ = std::chrono::system_clock::now();
  write();
}

void RunningRecord::publishServer(const platform::ProcessIdentity& server) {
  if (!port_) return;
  server_ = server;
  write();
}

void RunningRecord::write() {
  if (!held_ || !port_) return;
  // A record left without its URL keeps a second start waiting until this launcher ends, which
  // still keeps it from a second server on the same data; one without its server leaves that
  // server to run on should this launcher be killed. Either way the start goes on.
  (void)held_->rewrite(formatRunningRecord(RunningUrl{*port_, written_, server_}));
}

}  // namespace qm
