#pragma once

#include <span>
#include <string_view>

#include "launcher/base/path.h"

namespace qm::platform {

/// The path conventions of this platform.
PathStyle pathStyle();

/// The separator between folders in `PATH`.
char pathListSeparator();

/// Whether environment variable names are compared without regard to letter case.
bool envNamesIgnoreCase();

/// The node executable's path under the install directory, as pieces to join.
std::span<const std::string_view> nodeExecutablePieces();

/// The node executable's file name, as messages name it.
std::string_view nodeExecutableName();

}  // namespace qm::platform
