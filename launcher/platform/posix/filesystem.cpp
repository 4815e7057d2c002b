// The file system service for POSIX systems.
#include "launcher/platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "launcher/base/path.h"
#include "launcher/base/text.h"
#include "launcher/platform/posix/os_error.h"

namespace qm::platform {

namespace {

// A file descriptor closed when the object goes away.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens `path` for reading and writing, creating it with `mode` when it is missing; a link at its
// name is never followed (errno ELOOP). `existed` tells whether the file was there before.
int openOrCreate(const std::string& path, unsigned mode, bool& existed) {
  const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  existed = false;
  int fd = ::open(path.c_str(), flags | O_EXCL, static_cast<mode_t>(mode));
  if (fd < 0 && errno == EEXIST) {
    existed = true;
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  }
  return fd;
}

// A regular file of this user's with a single name.
bool isOwnPlainFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// The user `uid` by name, or by number when the system knows no name for it.
std::string userName(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return "user " + std::to_string(uid);
}

// Why the lock file open at `fd` is not this user's own, or success. A file of this user's that
// others may open, as earlier launchers made it, is kept to its owner from now on; where the file
// system keeps no modes (FAT) nothing can keep it from others, and it is used as it is.
Error checkOwnLockFile(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return osError("stat", path, errno);
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    return Error::aboutPath("lock ", path, ": is not a plain file with a single name");
  }
  if (st.st_uid != ::geteuid()) {
    return Error::aboutPath(
               "lock ", path,
               ": belongs to " + escapeControls(userName(st.st_uid)) + ", not to this user")
        .withAdvice("Remove the file, or give it to this user with chown, then start again.");
  }
  if ((st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
  return {};
}

}  // namespace

Error statPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return osError("stat", path, errno);
  return {};
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string fileNameKey(std::string_view path) { return asciiLower(path); }

Result<bool> isReadOnly(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(osError("stat", path, errno));
  return (st.st_mode & S_IWUSR) == 0;
}

Error createDirectories(const std::string& path, unsigned mode) {
  if (isDirectory(path)) return {};
  std::string parent = dirName(path, PathStyle::kPosix);
  if (parent != path && parent != "." && parent != "/") {
    if (Error e = createDirectories(parent, mode)) return e;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    // Another process may have made it in the meantime.
    if (err == EEXIST && isDirectory(path)) return {};
    return osError("mkdir", path, err);
  }
  return {};
}

Error removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return osError("remove", path, errno);
  return {};
}

Error removeAll(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return osError("stat", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return osError("open", path, errno);
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
      if (Error e = removeAll(path + "/" + name)) return e;
    }
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return osError("remove", path, errno);
    return {};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return osError("remove", path, errno);
  return {};
}

Result<std::vector<std::string>> listDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return fail(osError("open", path, errno));
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

bool removeAbandoned(const std::string& path) {
  // O_NONBLOCK: a FIFO planted under such a name must not hold the launcher up.
  const Descriptor file(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  const int fd = file.get();
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_nlink != 1) {
    return false;
  }
  // createTemporary() holds the lock for as long as its file is open.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  // The name must still lead to the file that was checked.
  struct stat now;
  if (::lstat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    return false;
  }
  return ::unlink(path.c_str()) == 0;
}

Error renamePath(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return osError("rename", from + " to " + to, errno);
  return {};
}

std::string tempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return "/tmp";
  std::string out = cleanPath(dir, PathStyle::kPosix);
  return out;
}

Result<File> File::openRead(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(osError("open", path, errno));
  File f;
  f.handle_ = fd;
  f.path_ = path;
  return f;
}

Result<File> File::openRegular(const std::string& path) {
  // O_NONBLOCK keeps open() from waiting for a FIFO's writer; what the handle reaches is then
  // checked, not what the name led to a moment before.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(osError("open", path, errno));
  File f;
  f.handle_ = fd;
  f.path_ = path;
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(osError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) {
    return fail(Error::aboutPath("open ", path, ": not a regular file", ErrorKind::kUnfitFile));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(osError("open", path, errno));
  }
  return f;
}

Result<File> File::create(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(osError("open", path, errno));
  File f;
  f.handle_ = fd;
  f.path_ = path;
  return f;
}

Result<File> File::createOwn(const std::string& path, unsigned mode) {
  bool existed = false;
  int fd = openOrCreate(path, mode, existed);
  if (fd < 0 && errno == ELOOP) {
    return fail(
        Error::aboutPath("open ", path, ": exists and is a link, not a file of this user's"));
  }
  if (fd < 0) return fail(osError("open", path, errno));
  File f;
  f.handle_ = fd;
  f.path_ = path;
  if (!existed) return f;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !isOwnPlainFile(st)) {
    return fail(Error::aboutPath("open ", path, ": exists and is not a file of this user's"));
  }
  if (::ftruncate(fd, 0) != 0) return fail(osError("truncate", path, errno));
  return f;
}

Result<File> File::createTemporary(const std::string& path) {
  // 0600 whatever the umask allows: another user who could open the file could change what
  // was verified before it is unpacked. O_EXCL never opens what is there, a link included.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    Error e = osError("open", path, err);
    if (err == EEXIST) return fail(e.withKind(ErrorKind::kAlreadyExists));
    return fail(e);
  }
  File f;
  f.handle_ = fd;
  f.path_ = path;
  // The lock marks the file as in use for removeAbandoned(); it goes with the last handle on
  // it, so also when the process is killed. Between the open and the lock another launcher
  // may take the file for a leftover and remove its name; reading and writing go through the
  // handle only, so nothing is lost but the name. Where the file system has no locks the file
  // is used the same way.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  return f;
}

Result<File> File::duplicate() const {
  int fd = ::fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(osError("duplicate", path_, errno));
  File f;
  f.handle_ = fd;
  f.path_ = path_;
  return f;
}

Error File::write(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", path_, errno);
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Writing a 210 MB file on ext4 measured no faster after fallocate, and where the file system
// cannot allocate ahead, glibc's posix_fallocate writes zeros over the whole length first.
Error File::reserve(std::uint64_t) { return {}; }

Result<std::size_t> File::readAt(std::uint64_t offset, void* data, std::size_t size) const {
  for (;;) {
    ssize_t n = ::pread(static_cast<int>(handle_), data, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(osError("read", path_, errno));
  }
}

Result<std::size_t> File::read(void* data, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(osError("read", path_, errno));
  }
}

Result<std::uint64_t> File::size() const {
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return fail(osError("stat", path_, errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Error File::close() {
  if (handle_ < 0) return {};
  int fd = static_cast<int>(std::exchange(handle_, -1));
  if (::close(fd) != 0) return osError("close", path_, errno);
  return {};
}

// flock() locks the whole file whatever the range, and never keeps anyone from reading it. It
// works through a handle opened for reading only, so a file that others may open, or that is
// someone else's, is never locked: whoever could open it could hold the lock.
Result<std::optional<FileLock>> FileLock::take(const std::string& path, bool wait, Range) {
  FileLock lock;
  bool existed = false;
  int fd = openOrCreate(path, 0600, existed);
  if (fd < 0) return fail(osError("open", path, errno));
  lock.file_.handle_ = fd;
  lock.file_.path_ = path;
  if (existed) {
    if (Error e = checkOwnLockFile(fd, path)) return fail(e);
  }
  const int operation = wait ? LOCK_EX : LOCK_EX | LOCK_NB;
  while (::flock(fd, operation) != 0) {
    if (errno == EWOULDBLOCK && !wait) return std::optional<FileLock>();
    if (errno != EINTR) return fail(osError("lock", path, errno));
  }
  return std::optional<FileLock>(std::move(lock));
}

// Written over and then cut, never emptied first: ext4 starts writing back a file that was cut to
// nothing and written again when it is closed, and the next cut to nothing waits for that.
Error FileLock::rewrite(std::string_view text) {
  const int fd = static_cast<int>(file_.handle_);
  if (::lseek(fd, 0, SEEK_SET) != 0) return osError("seek", file_.path_, errno);
  if (Error e = file_.write(text.data(), text.size())) return e;
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
    return osError("truncate", file_.path_, errno);
  }
  return {};
}

}  // namespace qm::platform
