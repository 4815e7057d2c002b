// Host facts of Windows.
#include "launcher/platform/host.h"

#include <algorithm>
#include <thread>

namespace qm::platform {

PathStyle pathStyle() { return PathStyle::kWindows; }

char pathListSeparator() { return ';'; }

bool envNamesIgnoreCase() { return true; }

std::span<const std::string_view> nodeExecutablePieces() {
  static constexpr std::string_view kPieces[] = {"node", "node.exe"};
  return kPieces;
}

std::string_view nodeExecutableName() { return "node.exe"; }

std::span<const std::string_view> runtimeFolderNames() {
  static constexpr std::string_view kNames[] = {"node", "python", "python\\Scripts"};
  return kNames;
}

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
