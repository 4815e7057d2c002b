// The shutdown watcher and its one-event queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "launcher/platform/events.h"
#include "launcher/platform/process.h"

namespace qm {

/// A queue with room for one console event: the first offer is kept, later ones are dropped.
class ShutdownQueue {
 public:
  /// Keeps `event` unless an event is already held. Callable from any thread.
  void offer(platform::ConsoleEvent event);

  /// Blocks until an event is held and returns it.
  platform::ConsoleEvent wait();

  /// Whether an event is held or arrives within `timeout`.
  bool waitFor(std::chrono::milliseconds timeout);

  /// Runs `task` and returns true unless an event is held, in which case it returns false
  /// without running it. An offer made while `task` runs waits until it is done, so whatever
  /// `task` prints comes before the watcher's shutdown line, never after it.
  bool runUnlessHeld(const std::function<void()>& task);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<platform::ConsoleEvent> event_;
};

/// What the watcher does once an event has arrived: writes "\nShutting down...\n" to standard
/// output, terminates `server` and calls `endLauncher`.
void shutDown(platform::Process& server, const std::function<void()>& endLauncher);

/// Subscribes to the console events and starts the watcher task, which waits for the first
/// event and then shuts down as above. It handles one event only. Returns the queue it
/// watches, which lives until the process ends.
ShutdownQueue& startShutdownWatcher(std::shared_ptr<platform::Process> server,
                                    std::function<void()> endLauncher);

/// Called once the server has ended: when a console event has arrived (or arrives within a
/// short grace period, since the console delivers Ctrl-C to the server and the launcher at
/// the same moment), blocks so that the watcher finishes the shutdown and ends the process.
/// Returns otherwise.
void letPendingShutdownFinish(ShutdownQueue& queue);

/// Called once the server has ended, before the launcher says anything about it: when a console
/// event is pending, as letPendingShutdownFinish, the watcher finishes the shutdown. Otherwise
/// the console events are unsubscribed, so that from now on Ctrl-C or closing the window has
/// the system's default effect, and it returns.
void stopWatching(ShutdownQueue& queue);

}  // namespace qm
