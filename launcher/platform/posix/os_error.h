// Private helpers of the POSIX implementations: errors of failed calls. The Win32 counterparts are
// in win32/os_error.h.
#pragma once

#include <string_view>

#include "launcher/base/error.h"

namespace qm::platform {

/// An error for a failed system call: "<op> <subject>: <strerror>" (or "<op>: ..." without a
/// subject), of kind kNotExist for ENOENT and ENOTDIR; the subject is kept as the path the error
/// is about (Error::aboutPath).
Error osError(std::string_view op, std::string_view subject, int err);

}  // namespace qm::platform
