// The file system service for Windows: W APIs, extended-length paths for long ones.
#include "launcher/platform/filesystem.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "launcher/base/path.h"
#include "launcher/base/text.h"
#include "launcher/platform/win32/file_owner.h"
#include "launcher/platform/win32/handle.h"
#include "launcher/platform/win32/os_error.h"
#include "launcher/platform/win32/wide.h"

namespace qm::platform {

namespace {

// The install lock's flags and attributes: a link or other reparse point at its name is opened
// itself instead of what it leads to (so a dangling one never makes a file where it points),
// and is then refused.
constexpr DWORD kLockFileFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

HANDLE asHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// The volume and file number of an existing file or folder.
std::optional<BY_HANDLE_FILE_INFORMATION> fileIdentity(const std::string& path) {
  // Backup semantics lets the call open folders too; no access right is needed for the query.
  Handle h(CreateFileW(toApiPath(path).c_str(), 0,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
  return info;
}

// A plain file with a single name: no link, folder or device.
bool isPlainFile(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return false;
  constexpr DWORD kNotPlain =
      FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
  return (info.dwFileAttributes & kNotPlain) == 0 && info.nNumberOfLinks == 1;
}

// Why the existing lock file open at `h` is not this user's own, or success. Where the volume
// keeps no owners (FAT, exFAT) every file is open to every user and is used as it is.
Error checkOwnLockFile(HANDLE h, const std::string& path) {
  if (!isPlainFile(h)) {
    return Error::aboutPath("lock ", path, ": is not a plain file with a single name");
  }
  if (keepsAccessLists(h) && !ownedByThisUser(h)) {
    return Error::aboutPath("lock ", path,
                            ": belongs to " + escapeControls(ownerName(h)) + ", not to this user")
        .withAdvice(
            "Delete the file (from an elevated prompt when it belongs to Administrators) or take "
            "ownership of it, then start again.");
  }
  return {};
}

}  // namespace

Error statPath(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(toApiPath(path).c_str(), GetFileExInfoStandard, &data)) {
    return osError("stat", path, GetLastError());
  }
  return {};
}

bool isDirectory(const std::string& path) {
  DWORD attrs = GetFileAttributesW(toApiPath(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isExecutableFile(const std::string& path) {
  DWORD attrs = GetFileAttributesW(toApiPath(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool sameFile(const std::string& a, const std::string& b) {
  std::optional<BY_HANDLE_FILE_INFORMATION> ia = fileIdentity(a);
  std::optional<BY_HANDLE_FILE_INFORMATION> ib = fileIdentity(b);
  return ia && ib && ia->dwVolumeSerialNumber == ib->dwVolumeSerialNumber &&
         ia->nFileIndexHigh == ib->nFileIndexHigh && ia->nFileIndexLow == ib->nFileIndexLow;
}

std::string fileNameKey(std::string_view path) {
  std::wstring wide = toWide(path);
  if (wide.empty()) return {};
  // Upper case in the invariant locale without linguistic casing maps unit for unit, as the
  // file system's comparison does.
  std::wstring upper(wide.size(), L'\0');
  const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                              static_cast<int>(wide.size()), upper.data(),
                              static_cast<int>(upper.size()), nullptr, nullptr, 0);
  // Should the mapping ever fail, one key for every such path still never parts two
  // spellings of one name.
  if (n != static_cast<int>(wide.size())) return {};
  return toUtf8(upper);
}

Result<bool> isReadOnly(const std::string& path) {
  DWORD attrs = GetFileAttributesW(toApiPath(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return fail(osError("stat", path, GetLastError()));
  return (attrs & FILE_ATTRIBUTE_READONLY) != 0;
}

Error createDirectories(const std::string& path, unsigned) {
  if (isDirectory(path)) return {};
  std::string parent = dirName(path, PathStyle::kWindows);
  if (parent != path && parent != ".") {
    if (Error e = createDirectories(parent, 0)) return e;
  }
  if (!CreateDirectoryW(toApiPath(path).c_str(), nullptr)) {
    DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS && isDirectory(path)) return {};
    return osError("mkdir", path, err);
  }
  return {};
}

Error removeFile(const std::string& path) {
  if (!DeleteFileW(toApiPath(path).c_str())) return osError("remove", path, GetLastError());
  return {};
}

Error removeAll(const std::string& path) {
  std::wstring api = toApiPath(path);
  DWORD attrs = GetFileAttributesW(api.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return osError("stat", path, err);
  }
  // A read-only file or folder refuses deletion until the attribute is cleared.
  if ((attrs & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(api.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  const bool isLink = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (!DeleteFileW(api.c_str())) return osError("remove", path, GetLastError());
    return {};
  }
  if (!isLink) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(toApiPath(path + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return osError("open", path, GetLastError());
    do {
      std::wstring_view name = data.cFileName;
      if (name != L"." && name != L"..") names.push_back(toUtf8(name));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    for (const std::string& name : names) {
      if (Error e = removeAll(path + "\\" + name)) return e;
    }
  }
  if (!RemoveDirectoryW(api.c_str())) return osError("remove", path, GetLastError());
  return {};
}

Result<std::vector<std::string>> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(toApiPath(path + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return fail(osError("open", path, GetLastError()));
  do {
    std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(toUtf8(name));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

bool removeAbandoned(const std::string& path) {
  // No sharing at all: a file that anyone has open, as createTemporary() keeps its own, cannot
  // be opened this way. A link is opened itself and refused below.
  Handle h(CreateFileW(toApiPath(path).c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0,
                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid() || !isPlainFile(h.get()) || !ownedByThisUser(h.get())) return false;
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

Error renamePath(const std::string& from, const std::string& to) {
  if (!MoveFileExW(toApiPath(from).c_str(), toApiPath(to).c_str(), 0)) {
    return osError("rename", from + " to " + to, GetLastError());
  }
  return {};
}

std::string tempDirectory() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return ".";
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(n + 1);
  }
  std::string out = toUtf8(buffer);
  // GetTempPathW ends in a backslash; a bare drive root keeps it.
  if (out.size() > 1 && (out.back() == '\\' || out.back() == '/') &&
      !(out.size() == 3 && out[1] == ':')) {
    out.pop_back();
  }
  return out;
}

Result<File> File::openRead(const std::string& path) {
  HANDLE h = CreateFileW(toApiPath(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(osError("open", path, GetLastError()));
  File f;
  f.handle_ = reinterpret_cast<std::intptr_t>(h);
  f.path_ = path;
  return f;
}

Result<File> File::openRegular(const std::string& path) {
  // Backup semantics opens a folder too, so that it is refused as what it is rather than with
  // access denied. Opening never waits: a pipe without a free instance fails at once.
  HANDLE h = CreateFileW(toApiPath(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(osError("open", path, GetLastError()));
  File f;
  f.handle_ = reinterpret_cast<std::intptr_t>(h);
  f.path_ = path;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return fail(Error::aboutPath("open ", path, ": not a regular file", ErrorKind::kUnfitFile));
  }
  return f;
}

Result<File> File::create(const std::string& path, unsigned mode) {
  // The read-only attribute only takes effect when CREATE_ALWAYS makes a new file; an existing
  // file keeps its attributes (and a read-only one refuses to open).
  DWORD attrs = (mode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  std::wstring api = toApiPath(path);
  HANDLE h = CreateFileW(api.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_ALWAYS, attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(osError("open", path, GetLastError()));
  File f;
  f.handle_ = reinterpret_cast<std::intptr_t>(h);
  f.path_ = path;
  if (GetLastError() == ERROR_ALREADY_EXISTS && !SetEndOfFile(h)) {
    return fail(osError("truncate", path, GetLastError()));
  }
  return f;
}

Result<File> File::createOwn(const std::string& path, unsigned mode) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target; it is refused
  // below like any other file that is not a plain one.
  DWORD attrs = (mode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE h = CreateFileW(toApiPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                         nullptr, OPEN_ALWAYS, attrs | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(osError("open", path, GetLastError()));
  File f;
  f.handle_ = reinterpret_cast<std::intptr_t>(h);
  f.path_ = path;
  if (GetLastError() != ERROR_ALREADY_EXISTS) return f;
  // GENERIC_READ includes READ_CONTROL, which the owner query needs.
  if (!isPlainFile(h) || !ownedByThisUser(h)) {
    return fail(Error::aboutPath("open ", path, ": exists and is not a file of this user's"));
  }
  if (!SetEndOfFile(h)) return fail(osError("truncate", path, GetLastError()));
  return f;
}

Result<File> File::createTemporary(const std::string& path) {
  // Shared for reading only: while the file is open nobody else may open it for writing, nor
  // rename or delete it, whatever the folder's permissions allow. CREATE_NEW never opens what
  // is there, a link included.
  HANDLE h = CreateFileW(toApiPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    Error e = osError("open", path, code);
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
      return fail(e.withKind(ErrorKind::kAlreadyExists));
    }
    return fail(e);
  }
  File f;
  f.handle_ = reinterpret_cast<std::intptr_t>(h);
  f.path_ = path;
  return f;
}

Result<File> File::duplicate() const {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), asHandle(handle_), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return fail(osError("duplicate", path_, GetLastError()));
  }
  File f;
  f.handle_ = reinterpret_cast<std::intptr_t>(copy);
  f.path_ = path_;
  return f;
}

Error File::write(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(asHandle(handle_), p, chunk, &written, nullptr)) {
      return osError("write", path_, GetLastError());
    }
    p += written;
    size -= written;
  }
  return {};
}

Error File::reserve(std::uint64_t size) {
  // NTFS otherwise extends the file's allocation write by write. Allocation past the end of the
  // data is given back when the handle closes, so a shorter file ends up as long as its data.
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(asHandle(handle_), FileAllocationInfo, &info, sizeof info)) {
    const DWORD err = GetLastError();
    // Some file systems (network shares, Wine's) cannot allocate ahead: the writes still can.
    if (err == ERROR_CALL_NOT_IMPLEMENTED || err == ERROR_NOT_SUPPORTED ||
        err == ERROR_INVALID_FUNCTION || err == ERROR_INVALID_PARAMETER) {
      return {};
    }
    return osError("allocate", path_, err);
  }
  return {};
}

Result<std::size_t> File::readAt(std::uint64_t offset, void* data, std::size_t size) const {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD n = 0;
  if (!ReadFile(asHandle(handle_), data, chunk, &n, &ov)) {
    DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF) return 0;
    return fail(osError("read", path_, err));
  }
  return n;
}

Result<std::size_t> File::read(void* data, std::size_t size) {
  DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD n = 0;
  if (!ReadFile(asHandle(handle_), data, chunk, &n, nullptr)) {
    DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return 0;
    return fail(osError("read", path_, err));
  }
  return n;
}

Result<std::uint64_t> File::size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(asHandle(handle_), &size)) return fail(osError("stat", path_, GetLastError()));
  return static_cast<std::uint64_t>(size.QuadPart);
}

Error File::close() {
  if (handle_ == -1) return {};
  HANDLE h = asHandle(std::exchange(handle_, -1));
  if (!CloseHandle(h)) return osError("close", path_, GetLastError());
  return {};
}

Result<std::optional<FileLock>> FileLock::take(const std::string& path, bool wait, Range range) {
  // A new lock file gets an access list of its own that lets nobody else open it: whoever could
  // open it could hold the lock. An existing one must be this user's own.
  Result<OwnerOnlySecurity> security = OwnerOnlySecurity::make();
  if (!security) return fail(Error::wrap("lock " + escapeControls(path), security.error()));
  SECURITY_ATTRIBUTES attributes = security->attributes();
  HANDLE h = CreateFileW(toApiPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                         OPEN_ALWAYS, kLockFileFlags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(osError("open", path, GetLastError()));
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  FileLock lock;
  lock.file_.handle_ = reinterpret_cast<std::intptr_t>(h);
  lock.file_.path_ = path;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return fail(osError("stat", path, GetLastError()));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fail(Error::aboutPath("lock ", path, ": is a link or another reparse point"));
  }
  if (existed) {
    if (Error e = checkOwnLockFile(h, path)) return fail(e);
  }
  OVERLAPPED ov{};
  // At 2 GiB less one byte, which no text of a lock file reaches and which every file system
  // that locks ranges takes, even those with 32-bit offsets.
  if (range == Range::kPastText) ov.Offset = 0x7fffffff;
  const DWORD flags =
      wait ? LOCKFILE_EXCLUSIVE_LOCK : LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
  if (!LockFileEx(h, flags, 0, 1, 0, &ov)) {
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION && !wait) return std::optional<FileLock>();
    return fail(osError("lock", path, code));
  }
  if (existed && keepsAccessLists(h)) {
    // A handle of its own for the list, which the lock's may not change; refused only where
    // the list's owner is not this user after all.
    Handle list(ReOpenFile(h, READ_CONTROL | WRITE_DAC,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           FILE_FLAG_OPEN_REPARSE_POINT));
    if (!list.valid()) return fail(osError("open", path, GetLastError()));
    if (Error e = keepToOwner(list.get(), path)) return fail(Error::wrap("lock " + path, e));
  }
  return std::optional<FileLock>(std::move(lock));
}

Error FileLock::rewrite(std::string_view text) {
  const HANDLE h = asHandle(file_.handle_);
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) {
    return osError("seek", file_.path_, GetLastError());
  }
  if (Error e = file_.write(text.data(), text.size())) return e;
  if (!SetEndOfFile(h)) return osError("truncate", file_.path_, GetLastError());
  return {};
}

}  // namespace qm::platform
