// Fills a table of function pointers from a library loaded at run time: the one rule that the
// platform layer's POSIX dlopen loader and Win32 system-folder loader share.
#pragma once

#include "launcher/base/error.h"

namespace qm {

/// Binds functions of one `Library` (a type with `Result<F> function<F>(const char*)`): after
/// the first name that is missing, the rest are skipped and `error()` tells which one it was.
template <typename Library>
class FunctionBinder {
 public:
  explicit FunctionBinder(const Library& library) : library_(library) {}

  template <typename Function>
  void bind(Function& out, const char* name) {
    if (error_) return;
    Result<Function> f = library_.template function<Function>(name);
    if (f) {
      out = *f;
    } else {
      error_ = f.error();
    }
  }

  const Error& error() const { return error_; }

 private:
  const Library& library_;
  Error error_;
};

}  // namespace qm
