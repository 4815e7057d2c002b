// The creation time of a process as GetProcessTimes tells it, for the black-box cases of the
// Windows build that write a running record by hand: process_times.exe PID writes the creation
// time of that process (100 ns units since 1601, in decimal) and ends; process_times.exe alone
// writes its own id and creation time, separated by a space, and then waits five minutes, as a
// program that is not the server.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

// The creation time of the process open at `h`, or 0.
unsigned long long creationTime(HANDLE h) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(h, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 1) {
    std::printf("%lu %llu\n", GetCurrentProcessId(), creationTime(GetCurrentProcess()));
    std::fflush(stdout);
    Sleep(300'000);
    return 0;
  }
  if (argc != 2) {
    std::fputs("usage: process_times [PID]\n", stderr);
    return 2;
  }
  const DWORD id = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10));
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (h == nullptr) {
    std::fprintf(stderr, "cannot open process %lu (error %lu)\n", id, GetLastError());
    return 1;
  }
  const unsigned long long created = creationTime(h);
  CloseHandle(h);
  if (created == 0) {
    std::fprintf(stderr, "cannot read the times of process %lu\n", id);
    return 1;
  }
  std::printf("%llu\n", created);
  return 0;
}
