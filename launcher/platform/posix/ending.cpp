// The crash filter of POSIX systems: none. A crashing signal ends the process at once, and what
// the release puts back (the console's mode) exists only on Windows; the files' locks go with
// the process.
#include "launcher/platform/ending.h"

namespace qm::platform {

void installCrashFilter() {}

}  // namespace qm::platform
