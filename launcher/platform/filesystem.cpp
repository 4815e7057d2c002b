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

Result<std::optional<std::string>> readSettingsFile(const std::string& path) {
  Result<File> file = File::openRegular(path);
  if (!file) {
    if (file.error().kind() == ErrorKind::kUnfitFile) return fail(file.error());
    return std::nullopt;
  }
  const Error tooLarge = Error::make("read " + path + ": larger than 1 MiB", ErrorKind::kUnfitFile);
  Result<std::uint64_t> size = file->size();
  if (!size) return std::nullopt;
  if (*size > kSettingsFileLimit) return fail(tooLarge);
  // The file may grow while it is read: reading stops one byte past the limit.
  std::string data;
  data.reserve(static_cast<std::size_t>(*size));
  char buffer[64 * 1024];
  while (data.size() <= kSettingsFileLimit) {
    Result<std::size_t> n = file->read(buffer, sizeof buffer);
    if (!n) return std::nullopt;
    if (*n == 0) return data;
    data.append(buffer, *n);
  }
  return fail(tooLarge);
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
