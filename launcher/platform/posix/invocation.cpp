// What a POSIX program is given: argv's bytes as they are, and getcwd().
#include "launcher/platform/invocation.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "launcher/base/path.h"
#include "launcher/platform/posix/os_error.h"

namespace qm::platform {

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

Result<std::string> absolutePath(const std::string& path) {
  if (isAbsolutePath(path, PathStyle::kPosix)) return cleanPath(path, PathStyle::kPosix);
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return fail(osError("getcwd", ".", errno));
    buffer.resize(buffer.size() * 2);
  }
  return joinPath({buffer.data(), path}, PathStyle::kPosix);
}

}  // namespace qm::platform
