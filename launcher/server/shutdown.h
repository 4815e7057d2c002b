#pragma once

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

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<platform::ConsoleEvent> event_;
};

/// What the watcher does once an event has arrived: writes "\nShutting down...\n" to standard
/// output, terminates `server` and calls `endLauncher`.
void shutDown(platform::Process& server, const std::function<void()>& endLauncher);

/// Subscribes to the console events and starts the watcher task, which waits for the first
/// event and then shuts down as above. It handles one event only.
void startShutdownWatcher(std::shared_ptr<platform::Process> server,
                          std::function<void()> endLauncher);

}  // namespace qm
