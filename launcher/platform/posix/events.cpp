// The console event service for POSIX systems: SIGINT, SIGTERM and SIGHUP.
#include "launcher/platform/events.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <thread>

#include "launcher/platform/ending.h"

namespace qm::platform {

namespace {

// Never destroyed: the signal thread may use them while the process is ending.
std::mutex& gMutex = *new std::mutex;
std::function<void(ConsoleEvent)>& gDeliver = *new std::function<void(ConsoleEvent)>;
bool gSubscribed = false;

sigset_t consoleSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The signal is blocked in every thread and was taken by sigwait; sent again to this thread
// with it unblocked here, it has its inherited disposition: the default one ends the process.
// If it returns (the launcher was started with the signal ignored), the signal is blocked again.
void passOnToTheSystem(int sig) {
  // The default disposition ends the process without unwinding anything.
  struct sigaction current {};
  if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    runEndingRelease();
  }
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  if (pthread_sigmask(SIG_UNBLOCK, &one, nullptr) != 0) return;
  ::raise(sig);
  pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

}  // namespace

// Until the launcher subscribes, the signals keep their default dispositions: nothing to do.
void installConsoleEventHandler() {}

void subscribeConsoleEvents(std::function<void(ConsoleEvent)> deliver) {
  {
    std::lock_guard lock(gMutex);
    gDeliver = std::move(deliver);
    gSubscribed = true;
  }
  // Blocked here, the signals stay pending for sigwait; threads started later inherit the mask.
  // Blocking cannot fail with a valid set and operation.
  sigset_t set = consoleSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      {
        std::lock_guard lock(gMutex);
        if (gSubscribed) {
          gDeliver(sig == SIGINT ? ConsoleEvent::kInterrupt : ConsoleEvent::kTerminate);
          continue;
        }
      }
      passOnToTheSystem(sig);
    }
  }).detach();
}

void unsubscribeConsoleEvents() {
  std::lock_guard lock(gMutex);
  gSubscribed = false;
}

}  // namespace qm::platform
