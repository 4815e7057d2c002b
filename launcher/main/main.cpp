// The launcher's entry point: the one place that turns an error into the fatal exit.
#include "launcher/main/fatal.h"
#include "launcher/main/launch.h"
#include "launcher/platform/ending.h"
#include "launcher/platform/events.h"
#include "launcher/platform/library_search.h"
#include "launcher/platform/round_trip.h"

namespace {

qm::Result<int> start() {
  if (qm::Error e = qm::platform::restrictLibrarySearch()) {
    return qm::fail(qm::Error::wrap("cannot restrict where libraries are loaded from", e));
  }
  qm::platform::installEndingHandlers();
  qm::platform::installConsoleEventHandler();
  qm::platform::preloadHttpClient();
  return qm::runLauncher();
}

}  // namespace

int main() {
  // By now the start has let go of everything it held.
  qm::Result<int> code = start();
  if (!code) qm::fatalExit(code.error());
  return *code;
}
