#include "launcher/platform/events.h"

#include <windows.h>

#include <atomic>

namespace qm::platform {

namespace {

// Never destroyed: the system may call the handler while the process is ending.
std::function<void(ConsoleEvent)>& gDeliver = *new std::function<void(ConsoleEvent)>;
std::atomic<bool> gSubscribed{false};

BOOL WINAPI onConsoleEvent(DWORD type) {
  if (!gSubscribed.load(std::memory_order_acquire)) return FALSE;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      gDeliver(ConsoleEvent::kInterrupt);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      gDeliver(ConsoleEvent::kTerminate);
      // Returning would let the system end the process before the server is terminated; the
      // watcher ends the process instead.
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void installConsoleEventHandler() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void subscribeConsoleEvents(std::function<void(ConsoleEvent)> deliver) {
  gDeliver = std::move(deliver);
  gSubscribed.store(true, std::memory_order_release);
}

}  // namespace qm::platform
