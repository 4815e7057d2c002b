// The tool's progress line, drawn on standard error.
#include "launcher/pack/terminal_progress.h"

#include <chrono>

#include "launcher/platform/console.h"

namespace qm::pack {

// Gives the progress line its console: whether standard error is interactive, how to write and
// redraw there, and a steady clock that changes to the system time do not disturb.
provision::ProgressLine progressOnStandardError() {
  using platform::OutStream;
  return provision::ProgressLine(
      platform::isInteractive(OutStream::kError),
      [](std::string_view text) { platform::writeText(OutStream::kError, text); },
      [](std::string_view text) { platform::redrawLine(OutStream::kError, text); },
      [] { return std::chrono::steady_clock::now(); });
}

}  // namespace qm::pack
