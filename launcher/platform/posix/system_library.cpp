// Shared libraries loaded at run time on POSIX systems, through dlopen.
#include "launcher/platform/posix/shared_library.h"

#include <dlfcn.h>

namespace qm::platform {

namespace {

Error dlError(const std::string& what) {
  const char* text = ::dlerror();
  return Error::make(what + ": " + (text != nullptr ? text : "unknown error"));
}

}  // namespace

Result<SharedLibrary> SharedLibrary::open(const std::string& name) {
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(dlError("cannot load " + name));
  return SharedLibrary(handle, name);
}

Result<void*> SharedLibrary::symbol(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) return fail(dlError(name_ + ": " + name));
  return address;
}

}  // namespace qm::platform
