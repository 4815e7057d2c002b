// The launcher's entry point.
#include "launcher/main/fatal.h"
#include "launcher/main/launch.h"
#include "launcher/platform/events.h"
#include "launcher/platform/library_search.h"
#include "launcher/platform/round_trip.h"

int main() {
  if (qm::Error e = qm::platform::restrictLibrarySearch()) {
    qm::fatalExit(qm::Error::wrap("cannot restrict where libraries are loaded from", e));
  }
  qm::platform::installConsoleEventHandler();
  qm::platform::preloadHttpClient();
  return qm::runLauncher();
}
