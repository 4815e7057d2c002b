// Where the process loads the system's libraries from.
#pragma once

#include "launcher/base/error.h"

namespace qm::platform {

/// Has every library the process loads from now on, and what each needs in turn, come from
/// the system's own folder; called first thing at start. On Windows the default search would
/// also try the executable's folder, the current folder and `PATH`, where anyone who can
/// write there could place a DLL of a system name. On POSIX the dynamic linker's search is
/// left as it is: it takes no library from the executable's or the current folder unless the
/// user's own environment says so.
[[nodiscard]] Error restrictLibrarySearch();

}  // namespace qm::platform
