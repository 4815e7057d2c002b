// Tests of the Win32 error helper.
#include "launcher/platform/win32/os_error.h"

#include <gtest/gtest.h>

#include <utility>

namespace qm::platform {
namespace {

TEST(OsErrorTest, ClassifiesCodes) {
  // Covers each code that osError maps to kNotExist or kInUse, then two that fall through to its
  // kOther default.
  const std::pair<DWORD, ErrorKind> cases[] = {
      {ERROR_FILE_NOT_FOUND, ErrorKind::kNotExist}, {ERROR_PATH_NOT_FOUND, ErrorKind::kNotExist},
      {ERROR_BAD_NETPATH, ErrorKind::kNotExist},    {ERROR_SHARING_VIOLATION, ErrorKind::kInUse},
      {ERROR_ACCESS_DENIED, ErrorKind::kInUse},     {ERROR_LOCK_VIOLATION, ErrorKind::kInUse},
      {ERROR_DISK_FULL, ErrorKind::kOther},         {ERROR_ALREADY_EXISTS, ErrorKind::kOther}};
  for (const auto& [code, kind] : cases) {
    EXPECT_EQ(osError("stat", "x", code).kind(), kind) << code;
  }
  Error denied = osError("open", "C:\\x", ERROR_ACCESS_DENIED);
  // Searching back from position 0 can match only at the start, so this checks the prefix alone;
  // the reason after it is the system's own text, which varies with the Windows language.
  EXPECT_EQ(denied.message().rfind("open C:\\x: ", 0), 0u) << denied.message();
}

}  // namespace
}  // namespace qm::platform
