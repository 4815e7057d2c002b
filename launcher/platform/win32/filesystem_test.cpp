// Windows cases of the file system services: the name key against the system's own comparison,
// the flags the install lock is opened with, the access list it is made with, and a rename
// refused by another holder.
#include "launcher/platform/filesystem.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/platform/win32/handle.h"
#include "launcher/platform/win32/wide.h"
#include "launcher/testing/temp_dir.h"

// The import table's entries for CreateFileW and LockFileEx, through which this executable's
// calls go.
extern "C" decltype(&CreateFileW) __imp_CreateFileW;
extern "C" decltype(&LockFileEx) __imp_LockFileEx;

namespace qm::platform {
namespace {

std::string hex(wchar_t unit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "U+";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
  return out;
}

// Every unit of the Basic Multilingual Plane but the surrogates: the key joins exactly the
// units that CompareStringOrdinal, ignoring case, takes for one, as Windows compares file names.
TEST(FileNameKeyTest, JoinsWhatTheOrdinalComparisonIgnoringCaseJoins) {
  std::vector<wchar_t> units;
  for (unsigned u = 1; u <= 0xFFFF; ++u) {
    if (u < 0xD800 || u > 0xDFFF) units.push_back(static_cast<wchar_t>(u));
  }
  auto compare = [](wchar_t a, wchar_t b) { return CompareStringOrdinal(&a, 1, &b, 1, TRUE); };
  std::sort(units.begin(), units.end(),
            [&](wchar_t a, wchar_t b) { return compare(a, b) == CSTR_LESS_THAN; });
  auto key = [](wchar_t u) { return fileNameKey(toUtf8(std::wstring_view(&u, 1))); };

  // The units in comparison order fall into runs of equal ones; each run must have one key,
  // and no two runs the same.
  std::map<std::string, wchar_t> runOfKey;  // The first unit of the run that has the key.
  std::vector<std::string> faults;
  wchar_t runStart = units.front();
  std::string runKey = key(runStart);
  runOfKey[runKey] = runStart;
  for (std::size_t i = 1; i < units.size() && faults.size() < 10; ++i) {
    const wchar_t u = units[i];
    const std::string k = key(u);
    if (compare(units[i - 1], u) == CSTR_EQUAL) {
      if (k != runKey)
        faults.push_back(hex(u) + " is equal to " + hex(runStart) + " but keyed apart");
      continue;
    }
    runStart = u;
    runKey = k;
    if (auto [at, fresh] = runOfKey.emplace(k, u); !fresh) {
      faults.push_back(hex(u) + " differs from " + hex(at->second) + " but shares its key");
    }
  }
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// Wine follows a Unix link whatever the flags say, so no case can plant a link the lock would
// meet: the flags the lock opens its file with are seen at the call instead, in a stand-in for
// CreateFileW put into the test executable's import table.
decltype(&CreateFileW) gRealCreateFileW;
std::wstring gWatchedName;
DWORD gWatchedFlags;
int gWatchedOpens;

HANDLE WINAPI recordingCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                                   LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                   HANDLE templateFile) {
  if (std::wstring_view(name).ends_with(gWatchedName)) {
    gWatchedFlags = flags;
    ++gWatchedOpens;
  }
  return gRealCreateFileW(name, access, share, security, disposition, flags, templateFile);
}

// Swaps the import table's entry for CreateFileW for the stand-in while it lives.
class CreateFileWatch {
 public:
  explicit CreateFileWatch(std::wstring name) {
    gWatchedName = std::move(name);
    gWatchedFlags = 0;
    gWatchedOpens = 0;
    gRealCreateFileW = __imp_CreateFileW;
    swap(recordingCreateFileW);
  }
  ~CreateFileWatch() { swap(gRealCreateFileW); }
  CreateFileWatch(const CreateFileWatch&) = delete;
  CreateFileWatch& operator=(const CreateFileWatch&) = delete;

 private:
  static void swap(decltype(&CreateFileW) to) {
    DWORD old = 0;
    EXPECT_TRUE(VirtualProtect(&__imp_CreateFileW, sizeof to, PAGE_READWRITE, &old));
    __imp_CreateFileW = to;
    EXPECT_TRUE(VirtualProtect(&__imp_CreateFileW, sizeof to, old, &old));
  }
};

TEST(FileLockFlagsTest, TheLockOpensAReparsePointItselfInsteadOfWhatItLeadsTo) {
  qm::testing::TempDir dir;
  Result<FileLock> lock = [&] {
    CreateFileWatch watch(L"\\qm-watched.lock");
    return FileLock::acquire(dir.join("qm-watched.lock"));
  }();
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_EQ(gWatchedOpens, 1);
  EXPECT_NE(gWatchedFlags & FILE_FLAG_OPEN_REPARSE_POINT, 0u);
}

// Windows refuses every other handle's read of a locked byte; Wine lets it through, so no case
// there shows a lock that covers the text its holder wrote. The range each lock takes is seen
// at the call instead, in a stand-in for LockFileEx.
decltype(&LockFileEx) gRealLockFileEx;
std::vector<std::uint64_t> gLockedOffsets;

BOOL WINAPI recordingLockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD low, DWORD high,
                                LPOVERLAPPED overlapped) {
  EXPECT_EQ(low, 1u);
  EXPECT_EQ(high, 0u);
  gLockedOffsets.push_back((std::uint64_t{overlapped->OffsetHigh} << 32) | overlapped->Offset);
  return gRealLockFileEx(file, flags, reserved, low, high, overlapped);
}

void swapLockFileEx(decltype(&LockFileEx) to) {
  DWORD old = 0;
  EXPECT_TRUE(VirtualProtect(&__imp_LockFileEx, sizeof to, PAGE_READWRITE, &old));
  __imp_LockFileEx = to;
  EXPECT_TRUE(VirtualProtect(&__imp_LockFileEx, sizeof to, old, &old));
}

TEST(FileLockRangeTest, TheInstallLockTakesTheFirstByteAndARecordLockOneFarPastItsText) {
  qm::testing::TempDir dir;
  gLockedOffsets.clear();
  gRealLockFileEx = __imp_LockFileEx;
  swapLockFileEx(recordingLockFileEx);
  Result<FileLock> install = FileLock::acquire(dir.join(".lock"));
  Result<std::optional<FileLock>> record =
      FileLock::tryAcquire(dir.join(".record"), FileLock::Range::kPastText);
  swapLockFileEx(gRealLockFileEx);
  ASSERT_TRUE(install) << install.error().message();
  ASSERT_TRUE(record && *record);
  // The first byte is the one earlier launchers lock: an install lock elsewhere would not keep
  // them out.
  ASSERT_EQ(gLockedOffsets.size(), 2u);
  EXPECT_EQ(gLockedOffsets[0], 0u);
  EXPECT_GE(gLockedOffsets[1], std::uint64_t{1} << 20);
}

// The user of this process's token, in a buffer that holds its SID.
std::unique_ptr<unsigned char[]> tokenUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  Handle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto buffer = std::make_unique<unsigned char[]>(size);
  if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) return nullptr;
  return buffer;
}

// Wine keeps a file's access list but enforces none between Unix users, so no case there shows
// another user refused: the list each new lock file is made with is read back instead.
TEST(FileLockAccessTest, ANewLockFileGrantsThisUserAloneAndInheritsNothing) {
  qm::testing::TempDir dir;
  const std::unique_ptr<unsigned char[]> user = tokenUser();
  ASSERT_TRUE(user) << GetLastError();
  const PSID userSid = reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid;
  Result<FileLock> install = FileLock::acquire(dir.join(".quillmoor.lock"));
  ASSERT_TRUE(install) << install.error().message();
  Result<std::optional<FileLock>> record =
      FileLock::tryAcquire(dir.join(".quillmoor.running"), FileLock::Range::kPastText);
  ASSERT_TRUE(record && *record);
  for (const char* name : {".quillmoor.lock", ".quillmoor.running"}) {
    SCOPED_TRACE(name);
    Handle file(CreateFileW(toWide(dir.join(name)).c_str(), READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr));
    ASSERT_TRUE(file.valid()) << GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    std::unique_ptr<void, decltype(&LocalFree)> freed(descriptor, &LocalFree);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the folder's entries may be inherited";
    ASSERT_NE(dacl, nullptr) << "a null list grants everyone everything";
    ASSERT_EQ(dacl->AceCount, 1u);
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &entry));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags & INHERITED_ACE, 0);
    EXPECT_EQ(allowed->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), userSid));
  }
}

// A folder opened without delete sharing, as a virus scanner opens one (Wine refuses the rename
// of a folder only for a hold on the folder itself): one attempt, refused as kInUse for the
// caller to wait out, and the folder still there under its name.
TEST(RenamePathTest, AFolderHeldOpenIsRefusedAtOnceAsInUse) {
  testing::TempDir dir;
  dir.write("python.partial/python.exe", "MZ");
  const std::string staging = dir.join("python.partial");
  Handle hold(CreateFileW(toWide(staging).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(hold.valid()) << GetLastError();

  const auto start = std::chrono::steady_clock::now();
  Error e = renamePath(staging, dir.join("python"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(e.kind(), ErrorKind::kInUse) << e.message();
  EXPECT_EQ(e.message().rfind("rename " + staging + " to " + dir.join("python") + ": ", 0), 0u)
      << e.message();
  EXPECT_LT(took, std::chrono::milliseconds(500));
  EXPECT_TRUE(isDirectory(staging));

  hold.reset();
  EXPECT_FALSE(renamePath(staging, dir.join("python")));
}

}  // namespace
}  // namespace qm::platform
