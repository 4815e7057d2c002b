// The parts of the file service that are the same on every system, over the
// implementations in posix/filesystem.cpp and win32/filesystem.cpp.
#include "launcher/platform/filesystem.h"

#include <utility>

namespace qm::platform {

// -1 is no file on both systems: no descriptor, and INVALID_HANDLE_VALUE.
File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Like the destructor: whoever needs the close's error calls close() first.
    (void)close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

// A close that fails here has nobody to tell; callers that must know call close() first.
File::~File() { (void)close(); }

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
  const Error tooLarge =
      Error::aboutPath("read ", path, ": larger than 1 MiB", ErrorKind::kUnfitFile);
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
  Result<std::optional<FileLock>> lock = take(path, true, Range::kFirstByte);
  if (!lock) return fail(lock.error());
  return std::move(**lock);
}

Result<std::optional<FileLock>> FileLock::tryAcquire(const std::string& path, Range range) {
  return take(path, false, range);
}

}  // namespace qm::platform
