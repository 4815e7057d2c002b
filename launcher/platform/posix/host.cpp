// Host facts of POSIX systems.
#include "launcher/platform/host.h"

#include <algorithm>
#include <thread>

namespace qm::platform {

PathStyle pathStyle() { return PathStyle::kPosix; }

char pathListSeparator() { return ':'; }

bool envNamesIgnoreCase() { return false; }

std::span<const std::string_view> nodeExecutablePieces() {
  static constexpr std::string_view kPieces[] = {"node", "bin", "node"};
  return kPieces;
}

std::string_view nodeExecutableName() { return "node"; }

std::span<const std::string_view> runtimeFolderNames() {
  static constexpr std::string_view kNames[] = {"node/bin", "python/bin"};
  return kNames;
}

bool searchUsesPathExt() { return false; }

std::span<const std::string_view> browserOpenerCommand() {
#ifdef __APPLE__
  static constexpr std::string_view kCommand[] = {"open"};
#else
  static constexpr std::string_view kCommand[] = {"xdg-open"};
#endif
  return kCommand;
}

unsigned unpackThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace qm::platform
