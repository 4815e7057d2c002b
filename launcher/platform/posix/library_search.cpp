// Where the process loads the system's libraries from, on POSIX systems: the dynamic linker's
// own search, left as it is.
#include "launcher/platform/library_search.h"

namespace qm::platform {

Error restrictLibrarySearch() { return {}; }

}  // namespace qm::platform
