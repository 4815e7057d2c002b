// The shutdown watcher: a console event stops the server and ends the launcher; and the banner,
// which must come before the watcher's line and never hold up an event.
#include "launcher/server/shutdown.h"

#include <string>
#include <thread>

#include "launcher/platform/console.h"

namespace qm {

void ShutdownQueue::offer(platform::ConsoleEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (event_) return;
    event_ = event;
  }
  ready_.notify_one();
}

platform::ConsoleEvent ShutdownQueue::wait() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return event_.has_value(); });
  return *event_;
}

bool ShutdownQueue::waitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return ready_.wait_for(lock, timeout, [this] { return event_.has_value(); });
}

bool ShutdownQueue::runUnlessHeld(const std::function<void()>& task) {
  std::lock_guard lock(mutex_);
  if (event_) return false;
  task();
  return true;
}

void shutDown(platform::Process& server, ConsoleOutput& output,
              const std::function<void()>& endLauncher) {
  // Terminated first: a console that takes no write cannot keep the server running, and once
  // the window is closing the system ends the launcher a few seconds later whatever it does.
  server.terminate();
  output.post(platform::OutStream::kOutput, "\nShutting down...\n");
  // Ended without the line when the console holds it up: there is nothing left to wait for.
  (void)output.waitWritten(kShutdownLineWait);
  endLauncher();
}

void watch(ShutdownWatch& watch, platform::Process& server,
           const std::function<void()>& endLauncher) {
  watch.queue.wait();
  shutDown(server, watch.output, endLauncher);
}

ShutdownWatch& startShutdownWatcher(std::shared_ptr<platform::Process> server,
                                    std::function<void()> endLauncher) {
  // Lives until the process ends: the platform may deliver an event at any moment.
  static ShutdownWatch& shared = *new ShutdownWatch;
  platform::subscribeConsoleEvents([](platform::ConsoleEvent e) { shared.queue.offer(e); });
  std::thread([server = std::move(server), endLauncher = std::move(endLauncher)] {
    watch(shared, *server, endLauncher);
  }).detach();
  return shared;
}

bool runUnlessShuttingDown(ShutdownWatch& watch, const std::function<void()>& task) {
  return watch.queue.runUnlessHeld(task);
}

void announceServer(ShutdownWatch& watch, std::string_view applicationUrl, Readiness readiness) {
  watch.output.post(platform::OutStream::kOutput, readinessBanner(applicationUrl));
  if (readiness != Readiness::kReady) {
    watch.output.post(platform::OutStream::kError, notReadyWarning());
  }
}

void letPendingShutdownFinish(ShutdownWatch& watch) {
  constexpr std::chrono::milliseconds kGrace{200};
  if (!watch.queue.waitFor(kGrace)) return;
  // The watcher ends the process; this thread only has to stay out of its way.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void stopWatching(ShutdownWatch& watch) {
  letPendingShutdownFinish(watch);
  platform::unsubscribeConsoleEvents();
  // An event delivered before the unsubscription still belongs to the watcher.
  if (watch.queue.waitFor(std::chrono::milliseconds::zero())) letPendingShutdownFinish(watch);
  watch.output.waitWritten();
}

}  // namespace qm
