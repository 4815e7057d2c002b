// What one start holds and its one release.
#include "launcher/main/holdings.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "launcher/main/fatal.h"
#include "launcher/platform/console.h"
#include "launcher/platform/ending.h"

namespace qm {

// Shared with the ending release, which may still hold it after the Holdings are gone: a late
// call then finds everything released.
struct Holdings::Parts {
  explicit Parts(std::string recordPath, ConsoleModeCalls calls)
      : record(std::move(recordPath)), console(std::move(calls)) {}

  void release() {
    if (consoleChanged.exchange(false)) console.restore();
    // Held only for a move or a reset; a thread that crashed in one never lets go, and then
    // the files go with the process.
    std::unique_lock lock(mutex, std::chrono::seconds(1));
    if (!lock) return;
    installLock.reset();
    record.release();
  }

  std::timed_mutex mutex;
  std::optional<platform::FileLock> installLock;
  RunningRecord record;
  const ConsoleModeCalls console;
  std::atomic<bool> consoleChanged{false};
};

ConsoleModeCalls systemConsoleMode() {
  return ConsoleModeCalls{platform::suspendQuickEdit, platform::restoreQuickEdit};
}

Holdings::Holdings(std::string recordPath, ConsoleModeCalls console)
    : parts_(std::make_shared<Parts>(std::move(recordPath), std::move(console))) {
  platform::setEndingRelease([parts = parts_] { parts->release(); });
}

Holdings::~Holdings() {
  stopWatchingServer();
  release();
  platform::setEndingRelease({});
}

bool Holdings::sendToRunningLauncher() {
  // The claim may wait long for another launcher: the lock is taken only to keep what it found.
  RunningRecord claimed = [this] {
    std::lock_guard lock(parts_->mutex);
    return std::move(parts_->record);
  }();
  const bool elsewhere = claimed.sendToRunningLauncher();
  std::lock_guard lock(parts_->mutex);
  parts_->record = std::move(claimed);
  return elsewhere;
}

void Holdings::publishUrl(std::string_view portText) {
  std::lock_guard lock(parts_->mutex);
  parts_->record.publish(portText);
}

void Holdings::publishServer(const platform::ProcessIdentity& server) {
  std::lock_guard lock(parts_->mutex);
  parts_->record.publishServer(server);
}

std::optional<platform::ProcessIdentity> Holdings::serverLeftBehind() {
  std::lock_guard lock(parts_->mutex);
  return parts_->record.leftBehind();
}

void Holdings::holdInstallLock(std::optional<platform::FileLock> lock) {
  std::lock_guard guard(parts_->mutex);
  parts_->installLock = std::move(lock);
}

void Holdings::releaseInstallLock() { holdInstallLock(std::nullopt); }

void Holdings::suspendConsoleMode() {
  parts_->console.suspend();
  parts_->consoleChanged = true;
}

ShutdownWatch& Holdings::watchServer(std::shared_ptr<platform::Process> server) {
  watch_ = &startShutdownWatcher(std::move(server), [parts = parts_] {
    parts->release();
    platform::exitProcess(kExitOk);
  });
  return *watch_;
}

void Holdings::stopWatchingServer() {
  if (watch_ == nullptr) return;
  stopWatching(*watch_);
  watch_ = nullptr;
}

void Holdings::release() { parts_->release(); }

}  // namespace qm
