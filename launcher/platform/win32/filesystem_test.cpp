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

bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// An access list in the terms the cases compare: whether it is protected, and per entry its
// type, flags, rights and whether its SID is `user`'s or Everyone's.
struct AccessEntry {
  int type;
  int flags;
  DWORD mask;
  bool user;
  bool everyone;
  bool operator==(const AccessEntry&) const = default;
};

std::vector<AccessEntry> entriesOf(PACL dacl, PSID user) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  EXPECT_TRUE(
      AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  std::vector<AccessEntry> out;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) break;
    const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    out.push_back({ace->Header.AceType, ace->Header.AceFlags, ace->Mask, EqualSid(sid, user) != 0,
                   EqualSid(sid, everyone) != 0});
  }
  FreeSid(everyone);
  return out;
}

// Whether `descriptor` protects its list, which is then in `entries`.
bool describe(PSECURITY_DESCRIPTOR descriptor, PSID user, std::vector<AccessEntry>& entries) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  EXPECT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  EXPECT_TRUE(present && dacl != nullptr) << "no list, or a null one, grants everyone everything";
  entries = entriesOf(dacl, user);
  return (control & SE_DACL_PROTECTED) != 0;
}

// What each new lock file is created with, seen at the call.
std::vector<bool> gCreatedProtected;
std::vector<std::vector<AccessEntry>> gCreatedEntries;
PSID gUserSid;

HANDLE WINAPI describingCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                                    LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                    HANDLE templateFile) {
  std::vector<AccessEntry> entries;
  gCreatedProtected.push_back(security != nullptr &&
                              describe(security->lpSecurityDescriptor, gUserSid, entries));
  gCreatedEntries.push_back(entries);
  return gRealCreateFileW(name, access, share, security, disposition, flags, templateFile);
}

// Wine keeps no access list of its own for a file (it makes one from the Unix mode) and
// enforces none between Unix users, so no case there shows another user refused: the list
// each new lock file is created with is seen at the call, and read back with GetSecurityInfo,
// which outside Wine must give that very list.
TEST(FileLockAccessTest, ANewLockFileGrantsThisUserAloneAndInheritsNothing) {
  qm::testing::TempDir dir;
  const std::unique_ptr<unsigned char[]> user = tokenUser();
  ASSERT_TRUE(user) << GetLastError();
  gUserSid = reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid;
  gCreatedProtected.clear();
  gCreatedEntries.clear();
  gRealCreateFileW = __imp_CreateFileW;
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(&__imp_CreateFileW, sizeof old, PAGE_READWRITE, &old));
  __imp_CreateFileW = describingCreateFileW;
  Result<FileLock> install = FileLock::acquire(dir.join(".quillmoor.lock"));
  Result<std::optional<FileLock>> record =
      FileLock::tryAcquire(dir.join(".quillmoor.running"), FileLock::Range::kPastText);
  __imp_CreateFileW = gRealCreateFileW;
  ASSERT_TRUE(VirtualProtect(&__imp_CreateFileW, sizeof old, old, &old));
  ASSERT_TRUE(install) << install.error().message();
  ASSERT_TRUE(record && *record);

  const std::vector<AccessEntry> userAlone = {
      {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, true, false}};
  EXPECT_EQ(gCreatedProtected, std::vector<bool>(2, true)) << "the folder's entries are inherited";
  EXPECT_EQ(gCreatedEntries, std::vector<std::vector<AccessEntry>>(2, userAlone));
  for (const char* name : {".quillmoor.lock", ".quillmoor.running"}) {
    SCOPED_TRACE(name);
    Handle file(CreateFileW(toWide(dir.join(name)).c_str(), READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr));
    ASSERT_TRUE(file.valid()) << GetLastError();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    std::unique_ptr<void, decltype(&LocalFree)> freed(descriptor, &LocalFree);
    std::vector<AccessEntry> entries;
    const bool isProtected = describe(descriptor, gUserSid, entries);
    // Under Wine too: the user may do anything with it, and Everyone nothing.
    EXPECT_TRUE(std::ranges::count(entries, userAlone.front()) == 1) << entries.size();
    EXPECT_TRUE(std::ranges::none_of(entries, [](const AccessEntry& e) {
      return e.everyone && e.type == ACCESS_ALLOWED_ACE_TYPE && e.mask != 0;
    }));
    if (!underWine()) {
      EXPECT_TRUE(isProtected);
      EXPECT_EQ(entries, userAlone);
    }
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
