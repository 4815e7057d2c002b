// Reads (and can set) the input mode of the console it is attached to, for the black-box cases
// of the Windows build: console_mode.exe OUT [MODE] opens CONIN$, sets its mode to MODE (a
// number, 0x for hex) when given, and writes the mode it then reads as "0x" and lower-case hex
// digits on a line to the file OUT, or "error" and the reason when it cannot.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

int report(const wchar_t* path, const char* line) {
  FILE* out = _wfopen(path, L"wb");
  if (out == nullptr) return 2;
  std::fputs(line, out);
  std::fclose(out);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: console_mode OUT [MODE]\n", stderr);
    return 2;
  }
  char line[64];
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    std::snprintf(line, sizeof line, "error: no console (CONIN$: %lu)\n", GetLastError());
    report(argv[1], line);
    return 1;
  }
  if (argc == 3 && !SetConsoleMode(in, std::wcstoul(argv[2], nullptr, 0))) {
    std::snprintf(line, sizeof line, "error: SetConsoleMode %lu\n", GetLastError());
    report(argv[1], line);
    return 1;
  }
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode)) {
    std::snprintf(line, sizeof line, "error: GetConsoleMode %lu\n", GetLastError());
    report(argv[1], line);
    return 1;
  }
  CloseHandle(in);
  std::snprintf(line, sizeof line, "0x%lx\n", mode);
  return report(argv[1], line);
}
