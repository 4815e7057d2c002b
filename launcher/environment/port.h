#pragma once

#include <string>

namespace qm {

/// The first of the ten ports from `first` on which a listener on 127.0.0.1 can be opened
/// (it is closed again at once), as decimal digits; `first` when all ten are taken.
std::string findFreePort(int first);

}  // namespace qm
