// Private helpers of the Win32 implementations: errors of failed calls and kernel handles.
// Their POSIX counterparts are in posix/os_error.h.
#pragma once

#include <windows.h>

#include <string_view>

#include "launcher/base/error.h"

namespace qm::platform {

/// An error for a failed Win32 call: "<op> <subject>: <system message>", of kind kNotExist for
/// file, path and network path not found, kInUse for sharing, lock and access refusals.
Error winError(std::string_view op, std::string_view subject, DWORD code);

/// A kernel handle closed when the object goes away.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace qm::platform
