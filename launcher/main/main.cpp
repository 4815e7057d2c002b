#include "launcher/main/launch.h"
#include "launcher/platform/events.h"

int main() {
  qm::platform::installConsoleEventHandler();
  return qm::runLauncher();
}
