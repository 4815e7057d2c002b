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
  int release() { return std::exchange(fd_, -1); }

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

// Why the lock file open at `fd` is not this user's own, or success.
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
  return {};
}

// Copies the text of the file open at `from` into the new file open at `to`.
Error copyText(int from, int to, const std::string& path) {
  char buffer[16 * 1024];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(from, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError("read", path, errno);
    if (n == 0) return {};
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return osError("write", path, errno);
      done += w;
    }
    offset += n;
  }
}

// Puts a new file that only this user may open, locked and holding the same text, at `path` in
// place of the locked file open at `fd`, which others may open: a mode changed on the file
// itself would keep the descriptors they opened before, and with them the text and the lock
// once it is let go. The new file is made beside it and renamed over it, so that the name
// always leads to a locked file. Its descriptor, or -1 where the file system keeps no modes
// (FAT) and nothing can keep the file from others.
Result<int> replaceLockFile(int fd, const std::string& path) {
  const std::string beside = path + ".new";
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  int made = ::open(beside.c_str(), flags, 0600);
  // Left by a start that ended before its rename: only the holder of the lock on the file at
  // `path` makes this one.
  if (made < 0 && errno == EEXIST && ::unlink(beside.c_str()) == 0) {
    made = ::open(beside.c_str(), flags, 0600);
  }
  if (made < 0) return fail(osError("create", beside, errno));
  Descriptor file(made);
  const auto failed = [&](Error e) {
    (void)::unlink(beside.c_str());  // The name's removal is all that is left to do.
    return fail(
        Error::wrap("lock " + path + ": cannot put a file of this user's alone in place", e));
  };
  struct stat st;
  if (::fstat(made, &st) != 0) return failed(osError("stat", beside, errno));
  if ((st.st_mode & 077) != 0) {
    (void)::unlink(beside.c_str());  // Of no use: it is as open to others as the old file.
    return -1;
  }
  if (Error e = copyText(fd, made, beside)) return failed(e);
  if (::flock(made, LOCK_EX | LOCK_NB) != 0) return failed(osError("lock", beside, errno));
  if (::rename(beside.c_str(), path.c_str()) != 0) {
    return failed(osError("rename", beside + " to " + path, errno));
  }
  return file.release();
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
  // Each try that ends in a lock on a file no longer at `path` (another launcher put a new one
  // in its place while this one waited) starts again on the file now there.
  for (int attempt = 0; attempt < 8; ++attempt) {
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
    struct stat held, named;
    if (::fstat(fd, &held) != 0) return fail(osError("stat", path, errno));
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino) {
      continue;
    }
    if ((held.st_mode & 077) == 0) return std::optional<FileLock>(std::move(lock));
    Result<int> replacement = replaceLockFile(fd, path);
    if (!replacement) return fail(replacement.error());
    // The old file stays locked as long as this lock lives: a launcher that opened it before the
    // rename and waits for it goes on waiting.
    if (*replacement >= 0) {
      lock.replaced_ = std::move(lock.file_);
      lock.file_.handle_ = *replacement;
      lock.file_.path_ = path;
    }
    return std::optional<FileLock>(std::move(lock));
  }
  return fail(Error::aboutPath("lock ", path, ": was put in place by another launcher each time"));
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
