#include "launcher/platform/events.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace qm::platform {

namespace {

sigset_t consoleSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

// Until the launcher subscribes, the signals keep their default dispositions: nothing to do.
void installConsoleEventHandler() {}

void subscribeConsoleEvents(std::function<void(ConsoleEvent)> deliver) {
  // Blocked here, the signals stay pending for sigwait; threads started later inherit the mask.
  sigset_t set = consoleSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, deliver = std::move(deliver)] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      deliver(sig == SIGINT ? ConsoleEvent::kInterrupt : ConsoleEvent::kTerminate);
    }
  }).detach();
}

}  // namespace qm::platform
