// The shutdown watcher: a console event stops the server and ends the launcher.
#include "launcher/server/shutdown.h"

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

void shutDown(platform::Process& server, const std::function<void()>& endLauncher) {
  platform::writeText(platform::OutStream::kOutput, "\nShutting down...\n");
  server.terminate();
  endLauncher();
}

ShutdownQueue& startShutdownWatcher(std::shared_ptr<platform::Process> server,
                                    std::function<void()> endLauncher) {
  // Lives until the process ends: the platform may deliver an event at any moment.
  static ShutdownQueue& queue = *new ShutdownQueue;
  platform::subscribeConsoleEvents([](platform::ConsoleEvent e) { queue.offer(e); });
  std::thread([server = std::move(server), endLauncher = std::move(endLauncher)] {
    queue.wait();
    shutDown(*server, endLauncher);
  }).detach();
  return queue;
}

void letPendingShutdownFinish(ShutdownQueue& queue) {
  constexpr std::chrono::milliseconds kGrace{200};
  if (!queue.waitFor(kGrace)) return;
  // The watcher ends the process; this thread only has to stay out of its way.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void stopWatching(ShutdownQueue& queue) {
  letPendingShutdownFinish(queue);
  platform::unsubscribeConsoleEvents();
  // An event delivered before the unsubscription still belongs to the watcher.
  if (queue.waitFor(std::chrono::milliseconds::zero())) letPendingShutdownFinish(queue);
}

}  // namespace qm
