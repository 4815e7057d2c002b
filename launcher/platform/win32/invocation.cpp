// What a Windows program is given: its wide command line, split as the C runtime splits it, and
// GetFullPathNameW, all in UTF-8.
#include "launcher/platform/invocation.h"

#include <windows.h>

#include "launcher/base/cmdline.h"
#include "launcher/base/path.h"
#include "launcher/platform/win32/os_error.h"
#include "launcher/platform/win32/wide.h"

namespace qm::platform {

std::vector<std::string> programArguments(int, char**) {
  return splitWindowsCommandLine(toUtf8(GetCommandLineW()));
}

Result<std::string> absolutePath(const std::string& path) {
  const std::wstring wide = toWide(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return fail(osError("GetFullPathNameW", path, GetLastError()));
    if (n < full.size()) {
      full.resize(n);
      return cleanPath(toUtf8(full), PathStyle::kWindows);
    }
    full.resize(n);
  }
}

}  // namespace qm::platform
