// File system service: status, folders, whole files, open files and locks. Implemented in
// posix/filesystem.cpp and win32/filesystem.cpp, with the shared parts in filesystem.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/error.h"

namespace qm::platform {

/// Queries the status of `path`, following links. The error's kind is kNotExist when the path
/// or one of its parents does not exist.
Error statPath(const std::string& path);

/// Whether `path` names an existing folder.
bool isDirectory(const std::string& path);

/// Whether `path` names a file a program search may pick: on POSIX a regular file with an
/// execute permission bit, on Windows any existing file that is not a folder.
bool isExecutableFile(const std::string& path);

/// Whether `a` and `b` name the very same existing file (the same device and file number),
/// whatever links or spellings lead to it.
bool sameFile(const std::string& a, const std::string& b);

/// A key under which any two spellings of a path that the file system takes for one name are
/// equal. On Windows the path's UTF-16 form with each unit in upper case by the system's ordinal
/// case mapping, the simple one-to-one mapping that CompareStringOrdinal ignoring case and
/// NTFS's upcase table apply (so `É.txt` and `é.txt` share a key, `ß` and `SS` do not). On
/// POSIX the path with ASCII letters in lower case: case-insensitive file systems such as
/// macOS's default are covered for ASCII, and on a case-sensitive one the key merely joins
/// some names that are distinct there.
std::string fileNameKey(std::string_view path);

/// Whether the file at `path` is read-only: on Windows its read-only attribute, on POSIX the
/// absence of the owner's write permission.
Result<bool> isReadOnly(const std::string& path);

/// Creates `path` and any missing parents as folders with `mode` (where the platform has
/// permissions). An existing folder is success; an existing file is an error.
Error createDirectories(const std::string& path, unsigned mode);

/// Reads a whole file.
Result<std::string> readFile(const std::string& path);

/// The largest settings file readSettingsFile() takes.
inline constexpr std::uint64_t kSettingsFileLimit = 1 << 20;

/// Reads a whole settings file of the install directory (manifest.json, .env.local): nothing
/// when it is missing or cannot be opened or read, which counts as no file; an error naming the
/// path when it is there but is not a regular file (a link to one is followed) or is larger
/// than kSettingsFileLimit. A FIFO or a device is never waited on nor read from.
Result<std::optional<std::string>> readSettingsFile(const std::string& path);

/// The names in the folder `path`, without "." and "..", in no particular order.
Result<std::vector<std::string>> listDirectory(const std::string& path);

/// Deletes a file.
Error removeFile(const std::string& path);

/// Deletes `path` and, when it is a folder, everything in it; links are removed, never
/// followed. A path that does not exist is success.
Error removeAll(const std::string& path);

/// Removes the file at `path` when it is a leftover of File::createTemporary(): a regular file
/// of this user's with a single link that no open File from createTemporary() holds any more.
/// Anything else stays: a link, a folder, someone else's file, a file in use. Returns whether
/// the file was removed.
bool removeAbandoned(const std::string& path);

/// Renames `from` to `to`, which must not exist when `from` is a folder. One attempt: a refusal
/// by another program's hold (kInUse) is the caller's to wait out.
Error renamePath(const std::string& from, const std::string& to);

/// The user's temporary folder, without a trailing separator.
std::string tempDirectory();

/// An open file, closed when the object goes away.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  /// Opens an existing file for reading.
  static Result<File> openRead(const std::string& path);

  /// Opens an existing regular file for reading; a link to one is followed. Anything else (a
  /// folder, a FIFO, a device) is refused without waiting for it and without reading from it;
  /// the error names the path and says so.
  static Result<File> openRegular(const std::string& path);

  /// Opens `path` for reading and writing, creating it with `mode` or truncating it. On Windows
  /// only the owner-write bit of `mode` counts: without it a newly created file is read-only.
  static Result<File> create(const std::string& path, unsigned mode);

  /// Like `create`, for a name in a folder that others can write to: a file of that name is
  /// replaced only when it is a regular file of this user's with a single link; a link, a
  /// folder or someone else's file is never opened, followed or truncated.
  static Result<File> createOwn(const std::string& path, unsigned mode);

  /// Creates a new file at `path` for reading and writing that only this user may open (on
  /// Windows, whatever the folder's permissions, nobody else may write, rename or delete it
  /// while it is open). A name already taken, even by a link to nothing, fails with kind
  /// kAlreadyExists. Until every handle on it is closed, removeAbandoned() leaves it alone.
  static Result<File> createTemporary(const std::string& path);

  /// Another handle on the same open file, for reading it with readAt() on another thread. It
  /// reaches the very file this one has open, whatever has happened to its name since.
  Result<File> duplicate() const;

  /// Writes all of `data`.
  Error write(const void* data, std::size_t size);

  /// Tells the file system that the file is about to grow to `size` bytes, so that it can
  /// allocate the space in one go; the size itself stays as it is. A hint: where the platform
  /// gains nothing by it, or the file system cannot allocate ahead, nothing is done.
  Error reserve(std::uint64_t size);

  /// Reads up to `size` bytes at `offset`; returns how many were read (0 at the end).
  Result<std::size_t> readAt(std::uint64_t offset, void* data, std::size_t size) const;

  /// Reads up to `size` bytes at the current position; returns how many (0 at the end).
  Result<std::size_t> read(void* data, std::size_t size);

  /// The file's size in bytes.
  Result<std::uint64_t> size() const;

  /// Closes the file now; later calls do nothing.
  Error close();

  /// The path the file was opened with, for messages.
  const std::string& path() const { return path_; }

 private:
  friend class FileLock;
  std::intptr_t handle_ = -1;
  std::string path_;
};

/// An exclusive lock on a lock file, held until the object goes away. Works between processes,
/// and the system lets go of it when the holding process ends, however it ends.
class FileLock {
 public:
  /// Which bytes the lock covers where the system locks byte ranges (Windows), and another
  /// handle can then neither read nor write them. POSIX locks the file as a whole, and reading
  /// it is never refused.
  enum class Range {
    /// The first byte, as the install lock has always been taken.
    kFirstByte,
    /// A byte far past any text the holder writes with rewrite(), which others can then read.
    kPastText,
  };

  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

  /// Opens or creates `path` and waits until this process holds the lock on it. The file is
  /// left in place afterwards. A new file may be opened by this user alone (mode 0600; on
  /// Windows a protected access list granting this user and nobody else); an existing one is
  /// taken only when it is a plain file of this user's with a single name, as createOwn()
  /// checks, and otherwise refused unlocked and unchanged, the error naming its owner when
  /// that is another. On POSIX one of this user's that others may open (as earlier launchers
  /// left them) is, once locked, replaced by a new locked file of this user's alone with the
  /// same text, made beside it as `path` + ".new" and renamed over it, and the old one is held
  /// locked as well; a lock got on a file no longer at `path` is taken again on the one now
  /// there. On Windows one whose access list is inherited from the folder gets the owner-only
  /// list.
  static Result<FileLock> acquire(const std::string& path);

  /// Like acquire, with the same checks, but does not wait: nothing when another holder has the
  /// lock.
  static Result<std::optional<FileLock>> tryAcquire(const std::string& path,
                                                    Range range = Range::kFirstByte);

  /// Replaces the locked file's contents with `text`, through the lock's own handle: written
  /// over the old contents from the start, then cut to its length, so a reader may for a moment
  /// find the new text followed by the rest of the old.
  Error rewrite(std::string_view text);

 private:
  static Result<std::optional<FileLock>> take(const std::string& path, bool wait, Range range);
  File file_;
  /// On POSIX, the file that `file_` was put in place of, held locked while this lock lives.
  File replaced_;
};

}  // namespace qm::platform
