// The safety check of archive entry names.
#pragma once

#include <string_view>

#include "launcher/base/path.h"

namespace qm::provision {

/// Whether an archive entry `name` may be joined onto a destination folder in the given path
/// style. It refuses what would not be read as a plain relative path there: a NUL byte, a
/// leading separator; and in the Windows style also drive letters and stream names (any `:`),
/// characters Windows does not allow in names, elements ending in a dot or a space (which
/// Windows drops) and device names such as `CON` or `nul.txt`. Climbing out with `..` is left to
/// the containment check, which sees the joined path.
bool isSafeEntryName(std::string_view name, PathStyle style);

}  // namespace qm::provision
