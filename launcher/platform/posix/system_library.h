// The system's shared libraries loaded at run time on POSIX, and the table of functions taken
// from one; the Windows counterpart is win32/system_library.h.
#pragma once

#include <string>
#include <string_view>

#include "launcher/base/error.h"
#include "launcher/base/function_binder.h"

namespace qm::platform {

/// The file name of version `version` of the shared library `stem` ("libcrypto", "3"): the name
/// its package installs and programs built against it load, "libcrypto.so.3" or, on macOS,
/// "libcrypto.3.dylib".
std::string versionedLibraryName(std::string_view stem, std::string_view version);

/// A shared library loaded at run time, on first use: the HTTP client and the digest need
/// libcurl and libcrypto, whose dozens of dependencies would otherwise be mapped and relocated
/// at every start, before the launcher does anything. The library stays loaded for the life of
/// the process.
class SystemLibrary {
 public:
  /// Loads the library of file name `name`, searched the way the dynamic linker searches.
  static Result<SystemLibrary> open(const std::string& name);

  /// The address of the function `name` as `Function`, a pointer to function type.
  template <typename Function>
  Result<Function> function(const char* name) const {
    Result<void*> address = symbol(name);
    if (!address) return fail(address.error());
    return reinterpret_cast<Function>(*address);
  }

 private:
  explicit SystemLibrary(void* handle, std::string name)
      : handle_(handle), name_(std::move(name)) {}
  Result<void*> symbol(const char* name) const;

  void* handle_;
  std::string name_;
};

}  // namespace qm::platform
