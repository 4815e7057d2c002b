#include "launcher/platform/filesystem.h"

namespace qm::platform {

Result<std::string> readFile(const std::string& path) {
  Result<File> file = File::openRead(path);
  if (!file) return fail(file.error());
  std::string data;
  char buffer[64 * 1024];
  for (;;) {
    Result<std::size_t> n = file->read(buffer, sizeof buffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    data.append(buffer, *n);
  }
  return data;
}

Result<FileLock> FileLock::acquire(const std::string& path) {
  Result<std::optional<FileLock>> lock = take(path, true);
  if (!lock) return fail(lock.error());
  return std::move(**lock);
}

Result<std::optional<FileLock>> FileLock::tryAcquire(const std::string& path) {
  return take(path, false);
}

}  // namespace qm::platform
