// Extracts an archive holding one entry of 1 GiB and reports the process's peak resident set
// size, which must stay under 32 MiB: entries are streamed, never held whole.
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "launcher/platform/filesystem.h"
#include "launcher/provision/unpack.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: unzip_memory ARCHIVE DESTINATION\n", stderr);
    return 2;
  }
  if (qm::Error e = qm::provision::unzip(argv[1], argv[2])) {
    std::fprintf(stderr, "unzip failed: %s\n", e.message().c_str());
    return 1;
  }
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) {
    std::perror("getrusage");
    return 1;
  }
  // Linux reports ru_maxrss in KiB.
  const long peakKiB = usage.ru_maxrss;
  const long limitKiB = 32 * 1024;
  std::printf("peak RSS: %ld KiB (limit %ld KiB)\n", peakKiB, limitKiB);
  return peakKiB < limitKiB ? 0 : 1;
}
