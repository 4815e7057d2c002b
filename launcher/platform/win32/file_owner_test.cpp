// Windows cases of an existing lock file's access list, with the list's calls stood in: Wine
// keeps no list of a file's own, so neither an inherited one nor its narrowing shows there.
#include "launcher/platform/win32/file_owner.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/platform/filesystem.h"
#include "launcher/testing/stand_in.h"
#include "launcher/testing/temp_dir.h"

namespace qm::platform {
namespace {

// A list's entries as the cases compare them: the rights each allows, and whether to the user.
using Entries = std::vector<std::pair<DWORD, bool>>;

// What the stood-in calls answer, and what SetSecurityInfo was handed.
struct Seen {
  bool protectedList = false;  // Whether the file's list, as read, is protected.
  DWORD setAnswer = ERROR_SUCCESS;
  std::vector<SECURITY_INFORMATION> setWhat;
  std::vector<Entries> setEntries;
};
Seen gSeen;
decltype(&::GetSecurityInfo) gRealGet = nullptr;

std::unique_ptr<unsigned char[]> tokenUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto buffer = std::make_unique<unsigned char[]>(size);
  const bool got = GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
  CloseHandle(token);
  return got ? std::move(buffer) : nullptr;
}

// The owner as the file has it; the list as the case says, with no entries of its own.
DWORD WINAPI standInGet(HANDLE h, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID* owner,
                        PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  if (what != DACL_SECURITY_INFORMATION) {
    return gRealGet(h, type, what, owner, group, dacl, sacl, descriptor);
  }
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(LocalAlloc(LPTR, sizeof(SECURITY_DESCRIPTOR)));
  InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION);
  if (gSeen.protectedList) SetSecurityDescriptorControl(sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  *descriptor = sd;
  return ERROR_SUCCESS;
}

DWORD WINAPI standInSet(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION what, PSID, PSID, PACL dacl,
                        PACL) {
  const std::unique_ptr<unsigned char[]> user = tokenUser();
  Entries entries;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) break;
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    const bool allowed = ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE;
    entries.emplace_back(
        allowed ? ace->Mask : 0,
        EqualSid(&ace->SidStart, reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid) != 0);
  }
  gSeen.setWhat.push_back(what);
  gSeen.setEntries.push_back(entries);
  return gSeen.setAnswer;
}

// Both calls stood in for as long as the object lives.
class StoodInLists {
 public:
  StoodInLists() {
    // The first access-list query loads advapi32.dll and fills the calls.
    (void)OwnerOnlySecurity::make();
    gRealGet = standIns_.set(GetSecurityInfo, standInGet);
    standIns_.set(SetSecurityInfo, standInSet);
    gSeen = Seen{};
  }
  StoodInLists(const StoodInLists&) = delete;
  StoodInLists& operator=(const StoodInLists&) = delete;

 private:
  qm::testing::StandIns standIns_;
};

// An earlier launcher's file has the folder's inherited list; one this launcher made is
// protected already.
TEST(KeepToOwnerTest, AnExistingLockFileWithAnInheritedListGetsTheOwnerOnlyOne) {
  for (const bool protectedList : {false, true}) {
    // The install lock and the running record, each with its own range.
    for (const auto& [name, range] :
         {std::pair{".quillmoor.lock", FileLock::Range::kFirstByte},
          std::pair{".quillmoor.running", FileLock::Range::kPastText}}) {
      SCOPED_TRACE(std::string(protectedList ? "protected, " : "inherited, ") + name);
      qm::testing::TempDir dir;
      dir.write(name, "");
      StoodInLists stoodIn;
      gSeen.protectedList = protectedList;
      Result<std::optional<FileLock>> lock = FileLock::tryAcquire(dir.join(name), range);
      ASSERT_TRUE(lock && lock->has_value()) << (lock ? "not taken" : lock.error().message());
      if (protectedList) {
        EXPECT_TRUE(gSeen.setWhat.empty());
        continue;
      }
      EXPECT_EQ(gSeen.setWhat,
                std::vector<SECURITY_INFORMATION>{DACL_SECURITY_INFORMATION |
                                                  PROTECTED_DACL_SECURITY_INFORMATION});
      const Entries userAlone = {{FILE_ALL_ACCESS, true}};
      EXPECT_EQ(gSeen.setEntries, std::vector<Entries>{userAlone});
    }
  }
}

TEST(KeepToOwnerTest, AListThatCannotBeSetEndsTheLockWithTheFileNamed) {
  qm::testing::TempDir dir;
  dir.write("lock", "");
  StoodInLists stoodIn;
  gSeen.setAnswer = ERROR_ACCESS_DENIED;
  Result<FileLock> lock = FileLock::acquire(dir.join("lock"));
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().message().starts_with("lock " + dir.join("lock") +
                                                 ": set the access list of " + dir.join("lock")))
      << lock.error().message();
  EXPECT_EQ(gSeen.setWhat.size(), 1u);
}

// A new file is made with the protected list: nothing is set afterwards.
TEST(KeepToOwnerTest, ANewLockFileIsLeftAsItWasMade) {
  qm::testing::TempDir dir;
  StoodInLists stoodIn;
  Result<FileLock> lock = FileLock::acquire(dir.join("lock"));
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_TRUE(gSeen.setWhat.empty());
}

}  // namespace
}  // namespace qm::platform
