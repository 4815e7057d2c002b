// The console service for POSIX systems: bytes on file descriptors 0, 1 and 2.
#include "launcher/platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace qm::platform {

void writeText(OutStream stream, std::string_view text) {
  int fd = stream == OutStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool isInteractive(OutStream stream) {
  return ::isatty(stream == OutStream::kOutput ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

void redrawLine(OutStream stream, std::string_view text) {
  // Carriage return, the text, then erase to the end of the line (ECMA-48 EL).
  std::string line = "\r";
  line += text;
  line += "\x1b[K";
  writeText(stream, line);
}

void readLine() {
  char c;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return;
  }
}

// A terminal has no mode that holds up output on a click.
void suspendQuickEdit() {}

void restoreQuickEdit() {}

}  // namespace qm::platform
