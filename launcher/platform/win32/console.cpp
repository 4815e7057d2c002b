// The console service for Windows: WriteConsoleW on a console, UTF-8 bytes elsewhere, and the
// Quick Edit mode of the console input.
#include "launcher/platform/console.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>

#include "launcher/platform/console_mode.h"
#include "launcher/platform/win32/wide.h"

namespace qm::platform {

namespace {

static_assert(kQuickEditMode == ENABLE_QUICK_EDIT_MODE);
static_assert(kExtendedFlags == ENABLE_EXTENDED_FLAGS);

// The input mode to put back, with bit 32 set while there is one.
constexpr std::uint64_t kSaved = std::uint64_t{1} << 32;
std::atomic<std::uint64_t> gSavedInputMode{0};

HANDLE handleOf(OutStream stream) {
  return GetStdHandle(stream == OutStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

void writeText(OutStream stream, std::string_view text) {
  HANDLE h = handleOf(stream);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode;
  if (GetConsoleMode(h, &mode)) {
    std::wstring wide = toWide(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
      if (!WriteConsoleW(h, rest.data(), chunk, &written, nullptr) || written == 0) return;
      rest.remove_prefix(written);
    }
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
    if (!WriteFile(h, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

bool isInteractive(OutStream stream) {
  DWORD mode;
  return GetConsoleMode(handleOf(stream), &mode) != 0;
}

void redrawLine(OutStream stream, std::string_view text) {
  HANDLE h = handleOf(stream);
  DWORD mode;
  if (!GetConsoleMode(h, &mode)) return;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) {
    std::string line = "\r";
    line += text;
    line += "\x1b[K";
    writeText(stream, line);
    return;
  }
  // Without virtual-terminal processing the escape would show as text: move the cursor to the
  // start of its row, write, then blank what is left of the row.
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(h, &info)) return;
  COORD start{0, info.dwCursorPosition.Y};
  if (!SetConsoleCursorPosition(h, start)) return;
  writeText(stream, text);
  if (!GetConsoleScreenBufferInfo(h, &info)) return;
  if (info.dwCursorPosition.X >= info.dwSize.X) return;
  DWORD filled = 0;
  FillConsoleOutputCharacterW(h, L' ', static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X),
                              info.dwCursorPosition, &filled);
}

void readLine() {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD mode;
  if (GetConsoleMode(h, &mode)) {
    // In line mode the console returns once Enter is pressed; Ctrl-Z at the start of the line
    // comes back as a lone 0x1A, which the C runtime takes for end of input, and so do we.
    wchar_t buffer[256];
    bool first = true;
    for (;;) {
      DWORD n = 0;
      if (!ReadConsoleW(h, buffer, 256, &n, nullptr) || n == 0) return;
      if (first && buffer[0] == 0x1A) return;
      first = false;
      if (std::wstring_view(buffer, n).find(L'\n') != std::wstring_view::npos) return;
    }
  }
  char c;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, &c, 1, &n, nullptr) || n == 0 || c == '\n') return;
  }
}

void suspendQuickEdit() {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return;
  std::optional<InputModeChange> change = quickEditOff(mode);
  if (!change || !SetConsoleMode(h, change->set)) return;
  gSavedInputMode = kSaved | change->restore;
}

void restoreQuickEdit() {
  std::uint64_t saved = gSavedInputMode.exchange(0);
  if ((saved & kSaved) == 0) return;
  // Standard input is the console that suspendQuickEdit changed: nothing changes it later. A
  // refusal leaves nothing else to try.
  (void)SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), static_cast<DWORD>(saved));
}

}  // namespace qm::platform
