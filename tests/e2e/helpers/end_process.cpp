// Ends a process the way Task Manager's End task and taskkill /F do, for the black-box cases of
// the Windows build: end_process.exe PID calls TerminateProcess on that process and returns once
// the process has ended (at most 30 seconds), so that the system has let go of what it held, its
// file locks among them. It writes "ended" when it has.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: end_process PID\n", stderr);
    return 2;
  }
  const DWORD id = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10));
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
  if (h == nullptr) {
    std::fprintf(stderr, "cannot open process %lu (error %lu)\n", id, GetLastError());
    return 1;
  }
  if (!TerminateProcess(h, 1)) {
    std::fprintf(stderr, "cannot end process %lu (error %lu)\n", id, GetLastError());
    return 1;
  }
  const DWORD waited = WaitForSingleObject(h, 30'000);
  CloseHandle(h);
  if (waited != WAIT_OBJECT_0) {
    std::fprintf(stderr, "process %lu has not ended\n", id);
    return 1;
  }
  std::puts("ended");
  return 0;
}
