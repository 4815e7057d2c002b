// Tests of the Win32 error helper.
#include "launcher/platform/win32/os_error.h"

#include <gtest/gtest.h>

namespace qm::platform {
namespace {

TEST(WinErrorTest, ClassifiesNotFoundCodes) {
  EXPECT_EQ(winError("stat", "x", ERROR_FILE_NOT_FOUND).kind(), ErrorKind::kNotExist);
  EXPECT_EQ(winError("stat", "x", ERROR_PATH_NOT_FOUND).kind(), ErrorKind::kNotExist);
  EXPECT_EQ(winError("stat", "x", ERROR_BAD_NETPATH).kind(), ErrorKind::kNotExist);
  Error denied = winError("open", "C:\\x", ERROR_ACCESS_DENIED);
  EXPECT_EQ(denied.kind(), ErrorKind::kOther);
  EXPECT_EQ(denied.message().rfind("open C:\\x: ", 0), 0u) << denied.message();
}

}  // namespace
}  // namespace qm::platform
