// Private helpers of the Win32 implementations: errors of failed calls. Their POSIX
// counterparts are in posix/os_error.h; kernel handles are in win32/handle.h.
#pragma once

#include <windows.h>

#include <string_view>

#include "launcher/base/error.h"

namespace qm::platform {

/// An error for a failed Win32 call: "<op> <subject>: <system message>", of kind kNotExist for
/// file, path and network path not found, kInUse for sharing, lock and access refusals; the
/// subject is kept as the path the error is about (Error::aboutPath).
Error osError(std::string_view op, std::string_view subject, DWORD code);

}  // namespace qm::platform
