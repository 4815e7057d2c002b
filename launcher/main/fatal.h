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
/// advice of its chain, a line each.
std::string fatalLine(const Error& error);

/// Lets go of the launcher's running record, writes "Press Enter to exit..." to standard output,
/// waits for one line on standard input (or its end, or an error) and ends the process with
/// `code`.
[[noreturn]] void waitAndExit(int code);

/// Puts back the console input mode that the launcher changed (platform::restoreQuickEdit), writes
/// fatalLine(error) to standard error, then waitAndExit(kExitFailure).
[[noreturn]] void fatalExit(const Error& error);

}  // namespace qm
