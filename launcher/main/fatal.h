// The fatal exit: the one place that writes "Error: ..." lines, and the exit codes.
#pragma once

#include <string>

#include "launcher/base/error.h"

namespace qm {

/// Exit code after the server ended with status 0, or after the watcher stopped it.
inline constexpr int kExitOk = 0;
/// Exit code after a fatal exit, including a server that ended with another status.
inline constexpr int kExitFailure = 1;

/// The lines for standard error about `error`: "Error: ", its message and a line end, then the
/// advice of its chain, a line each. Control characters are written as "\xNN" (escapeControls),
/// line ends excepted, so that no text from outside can move the cursor or recolour the console;
/// outside text enters a message escaped already, so the line ends left are the launcher's own.
std::string fatalLine(const Error& error);

/// Writes fatalLine(error) to standard error and "Press Enter to exit..." to standard output,
/// waits for one line on standard input (or its end, or an error) and ends the process with
/// kExitFailure. Called by main alone, once the start has let go of everything it held: the
/// prompt may wait for ever.
[[noreturn]] void fatalExit(const Error& error);

}  // namespace qm
