// System DLLs loaded at run time on Windows, from the system folder only.
#include "launcher/platform/win32/system_library.h"

#include "launcher/platform/win32/os_error.h"
#include "launcher/platform/win32/wide.h"

namespace qm::platform {

// Loads system DLLs by file name and looks up the functions in them. Each accessor keeps the one
// Result that open() gave it, and callers take addresses from it through function(), which goes by
// way of symbol(). A failing Windows call is turned into an error on the spot, from the code it
// left behind. No handle is freed here, so an address once taken stays valid.
Result<SystemLibrary> SystemLibrary::open(const std::string& name) {
  HMODULE module = LoadLibraryExW(toWide(name).c_str(), nullptr, kSystemLibrarySearch);
  if (module == nullptr) return fail(osError("cannot load", name, GetLastError()));
  return SystemLibrary(module, name);
}

Result<FARPROC> SystemLibrary::symbol(const char* name) const {
  FARPROC address = GetProcAddress(module_, name);
  // The library's name leads the message, so a missing function reads "kernel32.dll:
  // QmAbsentFunction: " and then the system's reason.
  if (address == nullptr) return fail(osError(name_ + ":", name, GetLastError()));
  return address;
}

const Result<SystemLibrary>& advapi32Library() {
  // Here and in the accessors below a failed load is kept like a good one: later calls return the
  // same error without trying again.
  static const Result<SystemLibrary> lib = SystemLibrary::open("advapi32.dll");
  return lib;
}

const Result<SystemLibrary>& bcryptLibrary() {
  static const Result<SystemLibrary> lib = SystemLibrary::open("bcrypt.dll");
  return lib;
}

const Result<SystemLibrary>& crypt32Library() {
  static const Result<SystemLibrary> lib = SystemLibrary::open("crypt32.dll");
  return lib;
}

const Result<SystemLibrary>& iphlpapiLibrary() {
  static const Result<SystemLibrary> lib = SystemLibrary::open("iphlpapi.dll");
  return lib;
}

const Result<SystemLibrary>& netapi32Library() {
  static const Result<SystemLibrary> lib = SystemLibrary::open("netapi32.dll");
  return lib;
}

const Result<SystemLibrary>& ole32Library() {
  static const Result<SystemLibrary> lib = SystemLibrary::open("ole32.dll");
  return lib;
}

const Result<SystemLibrary>& shell32Library() {
  static const Result<SystemLibrary> lib = SystemLibrary::open("shell32.dll");
  return lib;
}

const Result<SystemLibrary>& winhttpLibrary() {
  static const Result<SystemLibrary> lib = SystemLibrary::open("winhttp.dll");
  return lib;
}

const Result<SystemLibrary>& wintrustLibrary() {
  static const Result<SystemLibrary> lib = SystemLibrary::open("wintrust.dll");
  return lib;
}

}  // namespace qm::platform
