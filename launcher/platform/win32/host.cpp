// Host facts of Windows.
#include "launcher/platform/host.h"

#include <algorithm>
#include <thread>

namespace qm::platform {

PathStyle pathStyle() { return PathStyle::kWindows; }

char pathListSeparator() { return ';'; }

bool envNamesIgnoreCase() { return true; }

bool searchUsesPathExt() { return true; }

std::span<const std::string_view> browserOpenerCommand() {
  static constexpr std::string_view kCommand[] = {"cmd", "/c", "start"};
  return kCommand;
}

unsigned unpackThreads() {
  // While one thread waits for a scanner at CloseHandle, another can write.
  constexpr unsigned kMost = 16;
  return std::clamp(2 * std::thread::hardware_concurrency(), 2u, kMost);
}

}  // namespace qm::platform
