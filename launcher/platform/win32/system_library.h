// System DLLs loaded at run time from the system folder, and the table of functions taken
// from one.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

#include "launcher/base/error.h"
#include "launcher/base/function_binder.h"

namespace qm::platform {

/// Where SystemLibrary looks for a DLL and for the DLLs it needs in turn: the system folder and
/// nowhere else, so a file of the same name beside the executable, in the current folder or
/// along `PATH` is never loaded in its place.
inline constexpr DWORD kSystemLibrarySearch = LOAD_LIBRARY_SEARCH_SYSTEM32;

/// A system DLL loaded at run time rather than named in the executable's import table, where
/// the loader would take a copy beside the executable first. It stays loaded for the life of
/// the process.
class SystemLibrary {
 public:
  /// Loads the DLL of file name `name` (such as "winhttp.dll") from the system folder. The
  /// error names the DLL.
  static Result<SystemLibrary> open(const std::string& name);

  /// The address of the function `name` as `Function`, a pointer to function type.
  template <typename Function>
  Result<Function> function(const char* name) const {
    Result<FARPROC> address = symbol(name);
    if (!address) return fail(address.error());
    // A pointer to a function without parameters converts to any other without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(*address));
  }

 private:
  SystemLibrary(HMODULE module, std::string name) : module_(module), name_(std::move(name)) {}
  Result<FARPROC> symbol(const char* name) const;

  HMODULE module_;
  std::string name_;
};

/// The system DLLs the launcher uses, each opened once, by the first thread that asks; others
/// asking meanwhile wait. Every caller gets the same result and binds from it the functions it
/// needs. The error names the DLL.
const Result<SystemLibrary>& advapi32Library();
const Result<SystemLibrary>& bcryptLibrary();
const Result<SystemLibrary>& crypt32Library();
const Result<SystemLibrary>& iphlpapiLibrary();
const Result<SystemLibrary>& netapi32Library();
const Result<SystemLibrary>& ole32Library();
const Result<SystemLibrary>& shell32Library();
const Result<SystemLibrary>& winhttpLibrary();
const Result<SystemLibrary>& wintrustLibrary();

}  // namespace qm::platform
