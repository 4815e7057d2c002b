// Where system DLLs are loaded from, with the probe DLL that the build places beside this
// executable, where the loader's default search looks first.
#include "launcher/platform/win32/system_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qm::platform {
namespace {

using ::testing::StartsWith;

// Loads real system DLLs through SystemLibrary, calls into one of them, and checks what the errors
// name when a DLL or a function is absent. The last case uses the probe DLL to show that a file
// which the application folder does offer is still refused by open().
constexpr const wchar_t* kProbe = L"qm_probe.dll";

TEST(SystemLibraryTest, LoadsSystemDllsAndTheirFunctions) {
  for (const char* name : {"winhttp.dll", "bcrypt.dll"}) {
    Result<SystemLibrary> lib = SystemLibrary::open(name);
    EXPECT_TRUE(lib) << lib.error().message();
  }
  Result<SystemLibrary> kernel = SystemLibrary::open("kernel32.dll");
  ASSERT_TRUE(kernel) << kernel.error().message();
  Result<decltype(&GetCurrentProcessId)> own =
      kernel->function<decltype(&GetCurrentProcessId)>("GetCurrentProcessId");
  ASSERT_TRUE(own) << own.error().message();
  // Calling through the address shows that it is the right function and not merely a non-null one.
  EXPECT_EQ((*own)(), GetCurrentProcessId());
}

TEST(SystemLibraryTest, EachDllTheLauncherUsesLoads) {
  using Accessor = const Result<SystemLibrary>& (*)();
  for (Accessor library :
       {advapi32Library, bcryptLibrary, crypt32Library, iphlpapiLibrary, netapi32Library,
        ole32Library, shell32Library, winhttpLibrary, wintrustLibrary}) {
    const Result<SystemLibrary>& lib = library();
    EXPECT_TRUE(lib) << lib.error().message();
  }
}

TEST(SystemLibraryTest, NamesTheDllOrTheFunctionItCannotLoad) {
  Result<SystemLibrary> absent = SystemLibrary::open("qm-absent.dll");
  ASSERT_FALSE(absent);
  EXPECT_THAT(absent.error().message(), StartsWith("cannot load qm-absent.dll: "));

  Result<SystemLibrary> kernel = SystemLibrary::open("kernel32.dll");
  ASSERT_TRUE(kernel) << kernel.error().message();
  decltype(&GetCurrentProcessId) missing = nullptr;
  decltype(&GetCurrentProcessId) after = nullptr;
  FunctionBinder binder(*kernel);
  binder.bind(missing, "QmAbsentFunction");
  // This function exists, yet it must stay unbound: after its first failure the binder binds
  // nothing more and keeps the error that names QmAbsentFunction.
  binder.bind(after, "GetCurrentProcessId");
  EXPECT_THAT(binder.error().message(), StartsWith("kernel32.dll: QmAbsentFunction: "));
  EXPECT_EQ(after, nullptr);
}

TEST(SystemLibraryTest, NeverTakesADllFromBesideTheExecutable) {
  // Proves that the file is there to be found; without this the refusal below would also pass with
  // the probe missing.
  HMODULE beside = LoadLibraryExW(kProbe, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  ASSERT_NE(beside, nullptr) << "the probe DLL is not beside the test executable";
  // Unloaded before the check, as a module of that name still in memory could answer open() in
  // place of the search.
  FreeLibrary(beside);
  Result<SystemLibrary> probe = SystemLibrary::open("qm_probe.dll");
  EXPECT_FALSE(probe);
}

}  // namespace
}  // namespace qm::platform
