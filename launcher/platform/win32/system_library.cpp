// System DLLs loaded at run time on Windows, from the system folder only.
#include "launcher/platform/win32/system_library.h"

#include "launcher/platform/win32/os_error.h"
#include "launcher/platform/win32/wide.h"

namespace qm::platform {

Result<SystemLibrary> SystemLibrary::open(const std::string& name) {
  HMODULE module = LoadLibraryExW(toWide(name).c_str(), nullptr, kSystemLibrarySearch);
  if (module == nullptr) return fail(osError("cannot load", name, GetLastError()));
  return SystemLibrary(module, name);
}

Result<FARPROC> SystemLibrary::symbol(const char* name) const {
  FARPROC address = GetProcAddress(module_, name);
  if (address == nullptr) return fail(osError(name_ + ":", name, GetLastError()));
  return address;
}

}  // namespace qm::platform
