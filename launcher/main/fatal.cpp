#include "launcher/main/fatal.h"

#include "launcher/platform/console.h"
#include "launcher/platform/process.h"

namespace qm {

void waitAndExit(int code) {
  platform::writeText(platform::OutStream::kOutput, "Press Enter to exit...\n");
  platform::readLine();
  platform::exitProcess(code);
}

void fatalExit(std::string_view message) {
  platform::writeText(platform::OutStream::kError, message);
  waitAndExit(kExitFailure);
}

}  // namespace qm
