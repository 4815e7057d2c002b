// Where the process loads the system's libraries from, on Windows: the system folder only.
#include "launcher/platform/library_search.h"

#include <windows.h>

#include "launcher/platform/win32/os_error.h"
#include "launcher/platform/win32/system_library.h"

namespace qm::platform {

Error restrictLibrarySearch() {
  if (!SetDefaultDllDirectories(kSystemLibrarySearch)) {
    return osError("SetDefaultDllDirectories", "", GetLastError());
  }
  return {};
}

}  // namespace qm::platform
