#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "launcher/base/error.h"

namespace qm::platform {

/// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring toWide(std::string_view utf8);

/// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string toUtf8(std::wstring_view wide);

/// `path` in the form to hand to a file API: absolute paths of 248 characters or more get the
/// extended-length prefix (`\\?\`, or `\\?\UNC\` for a UNC path), since below that length
/// CreateDirectoryW already fails on paths that leave no room for an 8.3 file name.
std::wstring toApiPath(std::string_view path);

/// An error for a failed Win32 call: "<op> <subject>: <system message>", of kind kNotExist for
/// file, path and network path not found.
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
