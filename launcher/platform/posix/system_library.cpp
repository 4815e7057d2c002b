// The system's shared libraries loaded at run time on POSIX, through dlopen; the Windows
// counterpart is win32/system_library.cpp.
#include "launcher/platform/posix/system_library.h"

#include <dlfcn.h>

#include "launcher/base/text.h"

namespace qm::platform {

namespace {

Error dlError(const std::string& what) {
  const char* text = ::dlerror();
  // dlerror's text holds the library's path as it was found.
  return Error::make(escapeControls(what + ": " + (text != nullptr ? text : "unknown error")));
}

}  // namespace

std::string versionedLibraryName(std::string_view stem, std::string_view version) {
#ifdef __APPLE__
  return std::string(stem) + "." + std::string(version) + ".dylib";
#else
  return std::string(stem) + ".so." + std::string(version);
#endif
}

Result<SystemLibrary> SystemLibrary::open(const std::string& name) {
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(dlError("cannot load " + name));
  return SystemLibrary(handle, name);
}

Result<void*> SystemLibrary::symbol(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) return fail(dlError(name_ + ": " + name));
  return address;
}

}  // namespace qm::platform
