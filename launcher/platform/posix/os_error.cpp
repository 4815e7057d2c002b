// Errors of failed POSIX calls, in strerror's words.
#include "launcher/platform/posix/os_error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace qm::platform {

Error osError(std::string_view op, std::string_view subject, int err) {
  std::string message(op);
  if (!subject.empty()) message.append(" ").append(subject);
  message.append(": ").append(std::strerror(err));
  bool notExist = err == ENOENT || err == ENOTDIR;
  return Error::make(std::move(message), notExist ? ErrorKind::kNotExist : ErrorKind::kOther);
}

}  // namespace qm::platform
