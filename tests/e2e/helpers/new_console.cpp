// Starts a program in a console of its own, as a double-click does, for the black-box cases of
// the Windows build: new_console.exe TITLE OUT ERR PROGRAM opens a new console (a window under
// a display) titled TITLE, starts PROGRAM attached to it with its standard output and error
// going to the files OUT and ERR, waits for it and ends with its exit code. Events typed into
// the window reach PROGRAM and whatever it starts on that console, never this program.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

HANDLE openOutput(const wchar_t* path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fputs("usage: new_console TITLE OUT ERR PROGRAM\n", stderr);
    return 2;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  HANDLE out = openOutput(argv[2]);
  HANDLE err = openOutput(argv[3]);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open the output files (error %lu)\n", GetLastError());
    return 2;
  }
  std::wstring title = argv[1];
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.lpTitle = title.data();
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::wstring commandLine = L"\"" + std::wstring(argv[4]) + L"\"";
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[4], commandLine.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE,
                      nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "cannot start the program (error %lu)\n", GetLastError());
    return 2;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 2;
  GetExitCodeProcess(process.hProcess, &code);
  return static_cast<int>(code);
}
