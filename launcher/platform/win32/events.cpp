// The console event service for Windows: the console control handler.
#include "launcher/platform/events.h"

#include <windows.h>

#include <mutex>
#include <optional>

#include "launcher/platform/ending.h"
#include "launcher/platform/win32/console_handler.h"

namespace qm::platform {

namespace {

// Never destroyed: the system may call the handler while the process is ending.
std::mutex& gMutex = *new std::mutex;
std::function<void(ConsoleEvent)>& gDeliver = *new std::function<void(ConsoleEvent)>;
bool gSubscribed = false;

std::optional<ConsoleEvent> eventOf(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return ConsoleEvent::kInterrupt;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return ConsoleEvent::kTerminate;
    default:
      return std::nullopt;
  }
}

}  // namespace

// FALSE hands the event to the next handler, in the end the system's default one, which ends
// the process without unwinding anything: the ending release comes first.
BOOL WINAPI consoleControlHandler(DWORD type) {
  std::optional<ConsoleEvent> event = eventOf(type);
  if (!event) return FALSE;
  bool delivered = false;
  {
    std::lock_guard lock(gMutex);
    if (gSubscribed) gDeliver(*event);
    delivered = gSubscribed;
  }
  if (!delivered) {
    runEndingRelease();
    return FALSE;
  }
  // A delivered event always ends the process: the watcher stops the server and exits, and this
  // thread waits for that. Returning from a terminate event would let the system end the process
  // before the server is terminated. Returning from an interrupt would have this thread winding
  // down while the watcher ends the process, and under Wine that crashes the process now and
  // then (SIGSEGV in glibc's thread-exit cleanup of the handler's thread).
  Sleep(INFINITE);
  return TRUE;
}

void installConsoleEventHandler() { SetConsoleCtrlHandler(consoleControlHandler, TRUE); }

void subscribeConsoleEvents(std::function<void(ConsoleEvent)> deliver) {
  std::lock_guard lock(gMutex);
  gDeliver = std::move(deliver);
  gSubscribed = true;
}

void unsubscribeConsoleEvents() {
  std::lock_guard lock(gMutex);
  gSubscribed = false;
}

}  // namespace qm::platform
