// Holds a folder open the way a virus scanner does, for the black-box cases of the Windows
// build: hold_folder.exe FOLDER SECONDS waits until FOLDER appears, opens the folder itself
// without delete sharing (which refuses its rename and removal until the handle is closed),
// holds it for SECONDS and closes it. It writes "looking" when it starts to look, "held" once it
// has the folder and "released" after closing it, each on a line of its own.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// How long to look for the folder before giving up.
constexpr DWORD kLookForMs = 120'000;

void say(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: hold_folder FOLDER SECONDS\n", stderr);
    return 2;
  }
  const std::wstring folder = argv[1];
  const DWORD holdMs = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) * 1000;
  const ULONGLONG giveUpAt = GetTickCount64() + kLookForMs;
  HANDLE h = INVALID_HANDLE_VALUE;
  say("looking\n");
  for (;;) {
    h = CreateFileW(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    if (GetTickCount64() >= giveUpAt) {
      std::fprintf(stderr, "the folder never appeared (error %lu)\n", GetLastError());
      return 1;
    }
    Sleep(1);
  }
  say("held\n");
  Sleep(holdMs);
  CloseHandle(h);
  say("released\n");
  return 0;
}
