/* Stands in for node in bench/launch_overhead.py: writes the monotonic clock at its start, in
   nanoseconds, to the file that QM_BENCH_CLOCK names, and exits. Linked statically, so that no
   dynamic loading of its own comes before the clock is read. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(void) {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 1;
  const char* path = getenv("QM_BENCH_CLOCK");
  if (path == NULL) return 2;
  FILE* out = fopen(path, "w");
  if (out == NULL) return 1;
  fprintf(out, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  return fclose(out) == 0 ? 0 : 1;
}
