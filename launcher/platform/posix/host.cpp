// Host facts of POSIX systems.
#include "launcher/platform/host.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <thread>

namespace qm::platform {

PathStyle pathStyle() { return PathStyle::kPosix; }

char pathListSeparator() { return ':'; }

bool envNamesIgnoreCase() { return false; }

bool searchUsesPathExt() { return false; }

std::span<const std::string_view> browserOpenerCommand() {
#ifdef __APPLE__
  static constexpr std::string_view kCommand[] = {"open"};
#else
  static constexpr std::string_view kCommand[] = {"xdg-open"};
#endif
  return kCommand;
}

// hardware_concurrency counts the machine's processors; a process held to fewer (taskset, a
// container's cpuset) would start threads that only take turns, each with its own buffers.
unsigned unpackThreads() {
#ifdef __linux__
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return std::max(1, CPU_COUNT(&allowed));
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace qm::platform
