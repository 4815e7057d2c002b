/* The least a launcher can cost, for bench/launch_overhead.py to show beside the launcher: a
   program that starts the server given as its argument at once and waits for it. */
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pid_t pid;
  if (posix_spawn(&pid, argv[1], NULL, NULL, argv + 1, environ) != 0) return 1;
  int status;
  return waitpid(pid, &status, 0) == pid ? 0 : 1;
}
