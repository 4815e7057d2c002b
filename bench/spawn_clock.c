// Stands in for node in bench/launch_overhead.py: writes the monotonic clock at its start, in
// nanoseconds, to the file that QM_BENCH_CLOCK names, and exits.
#include <time.h>

#include <cstdio>
#include <cstdlib>

int main() {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 1;
  const char* path = std::getenv("QM_BENCH_CLOCK");
  if (path == nullptr) return 2;
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  return std::fclose(out) == 0 ? 0 : 1;
}
