// What one start holds (the install lock, the running record, the console's changed mode, the
// shutdown watcher) and its release in one place, on every way the launcher ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "launcher/main/running_record.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/process.h"
#include "launcher/server/shutdown.h"

namespace qm {

/// The console mode calls of a start: the platform's, or a test's stand-ins.
struct ConsoleModeCalls {
  std::function<void()> suspend;
  std::function<void()> restore;
};

/// The platform's Quick Edit calls (platform/console.h).
ConsoleModeCalls systemConsoleMode();

/// What one start holds, from its claim on the install directory to its end. Everything is let
/// go of in one place: the destructor (which first stops the shutdown watcher, and so blocks for
/// good when a console event is being handled: the watcher ends the process), and release(),
/// which the ways out that unwind nothing make: the watcher's exit, and through the ending
/// release (platform/ending.h) the console control handler, the crash filter and the terminate
/// handler. Made on the main thread; release() is safe from any thread.
class Holdings {
 public:
  /// Holds nothing yet; the record, once claimed, is the one at `recordPath`. Becomes the
  /// process's ending release until it is destroyed.
  explicit Holdings(std::string recordPath, ConsoleModeCalls console = systemConsoleMode());
  ~Holdings();
  Holdings(const Holdings&) = delete;
  Holdings& operator=(const Holdings&) = delete;

  /// Claims the running record (RunningRecord::sendToRunningLauncher); true when another
  /// launcher runs and this start is over.
  bool sendToRunningLauncher();

  /// Writes this launcher's URL into the record it holds.
  void publishUrl(std::string_view portText);

  /// Adds the server this launcher started to the record it holds.
  void publishServer(const platform::ProcessIdentity& server);

  /// The server that a launcher killed before its end left named in the record this start took.
  std::optional<platform::ProcessIdentity> serverLeftBehind();

  /// Keeps the install lock that provisioning handed over, until releaseInstallLock().
  void holdInstallLock(std::optional<platform::FileLock> lock);

  /// Lets go of the install lock before the end: once the server listens, a second launcher
  /// that waited for it finds another port.
  void releaseInstallLock();

  /// Turns the console's Quick Edit off until the release.
  void suspendConsoleMode();

  /// Subscribes to the console events and starts the watcher of `server`, whose exit releases
  /// everything held and ends the process with kExitOk.
  ShutdownWatch& watchServer(std::shared_ptr<platform::Process> server);

  /// Once the server has ended: stopWatching (shutdown.h), which lets a pending console event's
  /// shutdown end the process. Later calls, and the destructor's, do nothing.
  void stopWatchingServer();

  /// Lets go of everything held but the watcher: the console's mode first (it needs no lock),
  /// then the install lock and the record. Idempotent, and safe from any thread; from a thread
  /// that crashed while another held the parts, it puts back the console's mode only.
  void release();

 private:
  struct Parts;
  std::shared_ptr<Parts> parts_;
  ShutdownWatch* watch_ = nullptr;
};

}  // namespace qm
