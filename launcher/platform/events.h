// Console event service: Ctrl-C, closing the window and their signals. Implemented in
// posix/events.cpp and win32/events.cpp.
#pragma once

#include <functional>

namespace qm::platform {

/// The console events the launcher reacts to, numbered like the signals they stand for.
enum class ConsoleEvent {
  /// Ctrl-C or Ctrl-Break (SIGINT).
  kInterrupt = 2,
  /// The console window closed, logoff or shutdown (SIGTERM, and SIGHUP on POSIX).
  kTerminate = 15,
};

/// Installs the process's console event handling. Until `subscribeConsoleEvents` is called every
/// event has the system's default effect. Called once, at start.
void installConsoleEventHandler();

/// From now on hands every console event to `deliver`, on a thread that is not the caller's.
/// `deliver` must see to it that the process ends: on Windows the delivering thread is then held
/// until it does (the system ends the process as soon as a terminate event's handler returns).
/// Called once.
void subscribeConsoleEvents(std::function<void(ConsoleEvent)> deliver);

/// From now on every console event has the system's default effect again, as before
/// `subscribeConsoleEvents`. When it returns, no call of `deliver` is under way and none
/// follows. Does nothing when nothing is subscribed.
void unsubscribeConsoleEvents();

}  // namespace qm::platform
