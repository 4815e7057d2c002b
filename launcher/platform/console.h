// Console service: text to standard output and error, a line from standard input. Implemented in
// posix/console.cpp and win32/console.cpp.
#pragma once

#include <string_view>

namespace qm::platform {

/// The two output streams of the launcher.
enum class OutStream { kOutput, kError };

/// Writes UTF-8 `text` to the stream exactly as given: as UTF-16 characters to a console, as
/// bytes to anything else (no line-end translation). Errors are ignored: there is nowhere left
/// to report them.
void writeText(OutStream stream, std::string_view text);

/// True when the stream is an interactive console (a Windows console, a POSIX terminal), false
/// for a file, a pipe or a closed stream.
bool isInteractive(OutStream stream);

/// Replaces the line the cursor is on with ASCII `text` (no line end, narrower than the
/// console) and leaves the cursor after it; empty `text` blanks the line and leaves the cursor
/// at its start. Meant only for an interactive stream.
void redrawLine(OutStream stream, std::string_view text);

/// Waits until one line has been read from standard input and discards it. End of input
/// (Ctrl-Z at the start of a console line included) and read errors end the wait at once.
void readLine();

/// Turns Quick Edit off when standard input is a console that has it on (a click in the window
/// would otherwise hold up every write to the console until the selection ends), and remembers
/// the mode it replaced. Does nothing anywhere else, and on POSIX.
void suspendQuickEdit();

/// Puts back the input mode that suspendQuickEdit replaced, once; later calls, and calls when
/// nothing was replaced, do nothing. Callable from any thread.
void restoreQuickEdit();

}  // namespace qm::platform
