#pragma once

#include <string_view>

namespace qm {

/// Exit code after the server ended with status 0, or after the watcher stopped it.
inline constexpr int kExitOk = 0;
/// Exit code after a fatal exit, including a server that ended with another status.
inline constexpr int kExitFailure = 1;

/// Writes "Press Enter to exit..." to standard output, waits for one line on standard input (or
/// its end, or an error) and ends the process with `code`.
[[noreturn]] void waitAndExit(int code);

/// Writes `message` to standard error, then waitAndExit(kExitFailure).
[[noreturn]] void fatalExit(std::string_view message);

}  // namespace qm
