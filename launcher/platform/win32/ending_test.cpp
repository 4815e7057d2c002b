// Tests of the crash filter: an exception that nothing handles makes the ending release before
// the process ends (a death test, in a child process of its own).
#include "launcher/platform/ending.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

namespace qm::platform {
namespace {

void saysReleased() {
  std::fputs("ending release made\n", stderr);
  std::fflush(stderr);
}

TEST(CrashFilterDeathTest, AnUnhandledExceptionMakesTheReleaseBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        installEndingHandlers();
        setEndingRelease(saysReleased);
        RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
      },
      "ending release made");
}

}  // namespace
}  // namespace qm::platform
