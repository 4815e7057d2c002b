#include "launcher/platform/host.h"

namespace qm::platform {

PathStyle pathStyle() { return PathStyle::kPosix; }

char pathListSeparator() { return ':'; }

bool envNamesIgnoreCase() { return false; }

std::span<const std::string_view> nodeExecutablePieces() {
  static constexpr std::string_view kPieces[] = {"node", "bin", "node"};
  return kPieces;
}

std::string_view nodeExecutableName() { return "node"; }

}  // namespace qm::platform
