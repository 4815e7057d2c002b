// Where the process loads DLLs from once the search is restricted, with the probe DLL that the
// build places beside this executable, where the loader's default search looks first.
#include "launcher/platform/library_search.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "launcher/platform/win32/system_library.h"

namespace qm::platform {
namespace {

// Changes the search of the whole test process for good: the cases after it load system DLLs
// only, or name their folder.
TEST(RestrictLibrarySearchTest, TheDefaultSearchNoLongerLooksBesideTheExecutable) {
  HMODULE before = LoadLibraryW(L"qm_probe.dll");
  ASSERT_NE(before, nullptr) << "the probe DLL is not beside the test executable";
  FreeLibrary(before);
  ASSERT_FALSE(restrictLibrarySearch());
  HMODULE after = LoadLibraryW(L"qm_probe.dll");
  EXPECT_EQ(after, nullptr);
  if (after != nullptr) FreeLibrary(after);
  Result<SystemLibrary> winhttp = SystemLibrary::open("winhttp.dll");
  EXPECT_TRUE(winhttp) << winhttp.error().message();
}

}  // namespace
}  // namespace qm::platform
