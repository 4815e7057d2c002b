// The fatal exit: the "Error: ..." line, the Enter prompt and the exit.
#include "launcher/main/fatal.h"

#include "launcher/main/running_record.h"
#include "launcher/platform/console.h"
#include "launcher/platform/process.h"

namespace qm {

std::string fatalLine(const Error& error) {
  return "Error: " + error.message() + "\n" + error.advice();
}

void waitAndExit(int code) {
  releaseRunningRecord();
  platform::writeText(platform::OutStream::kOutput, "Press Enter to exit...\n");
  platform::readLine();
  platform::exitProcess(code);
}

void fatalExit(const Error& error) {
  // So that the message can be selected and copied at the prompt.
  platform::restoreQuickEdit();
  platform::writeText(platform::OutStream::kError, fatalLine(error));
  waitAndExit(kExitFailure);
}

}  // namespace qm
