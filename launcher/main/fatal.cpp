// The fatal exit: the "Error: ..." line, the Enter prompt and the exit.
#include "launcher/main/fatal.h"

#include <string_view>

#include "launcher/base/text.h"
#include "launcher/platform/console.h"
#include "launcher/platform/process.h"

namespace qm {

namespace {

// escapeControls line by line: the line ends of a message of several lines stay.
std::string escapedLines(std::string_view text) {
  std::string out;
  for (;;) {
    const std::size_t end = text.find('\n');
    out += escapeControls(text.substr(0, end));
    if (end == std::string_view::npos) return out;
    out += '\n';
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::string fatalLine(const Error& error) {
  return "Error: " + escapedLines(error.message()) + "\n" + escapedLines(error.advice());
}

void fatalExit(const Error& error) {
  platform::writeText(platform::OutStream::kError, fatalLine(error));
  platform::writeText(platform::OutStream::kOutput, "Press Enter to exit...\n");
  platform::readLine();
  platform::exitProcess(kExitFailure);
}

}  // namespace qm
