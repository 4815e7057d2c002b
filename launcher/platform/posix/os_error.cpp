// Errors of failed POSIX calls, in strerror's words.
#include "launcher/platform/posix/os_error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace qm::platform {

// Words a failure from the number passed in, not from errno, so it also serves calls such as
// posix_spawn that return their error code.
Error osError(std::string_view op, std::string_view subject, int err) {
  // ENOTDIR means a parent in the path is no directory, so nothing can exist there either.
  const ErrorKind kind = err == ENOENT || err == ENOTDIR ? ErrorKind::kNotExist : ErrorKind::kOther;
  const std::string reason = std::string(": ") + std::strerror(err);
  if (subject.empty()) return Error::make(std::string(op) + reason, kind);
  return Error::aboutPath(std::string(op) + " ", std::string(subject), reason, kind);
}

}  // namespace qm::platform
