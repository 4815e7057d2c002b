// Smart App Control's state on Windows, read from the registry through advapi32.dll (loaded
// from the system folder).
#include "launcher/platform/code_integrity.h"

#include <windows.h>

#include "launcher/platform/win32/system_library.h"

namespace qm::platform {

bool smartAppControlOn() {
  using GetValue = decltype(&RegGetValueW);
  static const Result<GetValue> getValue = []() -> Result<GetValue> {
    const Result<SystemLibrary>& lib = advapi32Library();
    if (!lib) return fail(lib.error());
    return lib->function<GetValue>("RegGetValueW");
  }();
  // A state that cannot be read is taken for off.
  if (!getValue) return false;
  DWORD state = 0;
  DWORD size = sizeof state;
  const LSTATUS status =
      (*getValue)(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\CI\\Policy",
                  L"VerifiedAndReputablePolicyState", RRF_RT_REG_DWORD, nullptr, &state, &size);
  return status == ERROR_SUCCESS && state == 1;
}

}  // namespace qm::platform
