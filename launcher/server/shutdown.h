// The shutdown watcher, its one-event queue and the console output it shares with the launcher.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "launcher/platform/events.h"
#include "launcher/platform/process.h"
#include "launcher/server/console_output.h"
#include "launcher/server/readiness.h"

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

/// How long the watcher lets its line take before it ends the launcher: the server is
/// terminated before it, so only the end of the launcher waits for the console.
inline constexpr std::chrono::milliseconds kShutdownLineWait{1000};

/// What the launcher's main thread and its watcher share: the queue the watcher waits on, and
/// the output both write through once the server runs, so that a console that holds up a write
/// holds up neither an event's delivery nor the server's termination.
struct ShutdownWatch {
  explicit ShutdownWatch(ConsoleWriter write = platform::writeText) : output(std::move(write)) {}
  ShutdownQueue queue;
  ConsoleOutput output;
};

/// What the watcher does once an event has arrived: terminates `server`, posts
/// "\nShutting down...\n" for standard output, waits up to kShutdownLineWait for it to be
/// written and calls `endLauncher`.
void shutDown(platform::Process& server, ConsoleOutput& output,
              const std::function<void()>& endLauncher);

/// The watcher's task: waits for the first event of `watch` and then shuts down as above. It
/// handles one event only.
void watch(ShutdownWatch& watch, platform::Process& server,
           const std::function<void()>& endLauncher);

/// Subscribes to the console events and starts the watcher task on a thread of its own.
/// Returns what it watches, which lives until the process ends.
ShutdownWatch& startShutdownWatcher(std::shared_ptr<platform::Process> server,
                                    std::function<void()> endLauncher);

/// Runs `task` unless the watcher holds an event, and returns whether it did; an event offered
/// meanwhile waits for it, but not for what it posts, so the watcher's line comes after that.
bool runUnlessShuttingDown(ShutdownWatch& watch, const std::function<void()>& task);

/// Posts the banner for `applicationUrl`, and unless the server is `kReady` the not-ready
/// warning for standard error.
void announceServer(ShutdownWatch& watch, std::string_view applicationUrl, Readiness readiness);

/// Called once the server has ended: when a console event has arrived (or arrives within a
/// short grace period, since the console delivers Ctrl-C to the server and the launcher at
/// the same moment), blocks so that the watcher finishes the shutdown and ends the process.
/// Returns otherwise.
void letPendingShutdownFinish(ShutdownWatch& watch);

/// Called once the server has ended, before the launcher says anything about it: when a console
/// event is pending, as letPendingShutdownFinish, the watcher finishes the shutdown. Otherwise
/// the console events are unsubscribed, so that from now on Ctrl-C or closing the window has
/// the system's default effect, and it returns once everything posted has been written, so
/// that what the launcher writes next follows it.
void stopWatching(ShutdownWatch& watch);

}  // namespace qm
