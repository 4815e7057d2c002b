#include "launcher/main/launch.h"
#include "launcher/platform/events.h"
#include "launcher/platform/http_client.h"

int main() {
  qm::platform::installConsoleEventHandler();
  qm::platform::preloadHttpClient();
  return qm::runLauncher();
}
