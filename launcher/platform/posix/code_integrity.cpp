// POSIX systems have no Smart App Control.
#include "launcher/platform/code_integrity.h"

namespace qm::platform {

bool smartAppControlOn() { return false; }

}  // namespace qm::platform
