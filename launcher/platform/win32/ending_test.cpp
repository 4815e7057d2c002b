// Tests of the crash filter: an exception that nothing handles makes the ending release before
// the process ends (a death test, in a child process of its own).
#include "launcher/platform/ending.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

#include "launcher/platform/win32/crash_filter.h"

namespace qm::platform {
namespace {

void saysReleased() {
  std::fputs("ending release made\n", stderr);
  std::fflush(stderr);
}

// The filter installed before, which ends the process itself: no error box, and under Wine no
// debugger that prints the crash.
LONG WINAPI endsTheProcess(EXCEPTION_POINTERS*) {
  std::fputs("next filter\n", stderr);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

// The crash filter makes the release, then hands the exception to the filter before it.
TEST(CrashFilterDeathTest, AnUnhandledExceptionMakesTheReleaseBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        (void)SetUnhandledExceptionFilter(endsTheProcess);
        installCrashFilter();
        setEndingRelease(saysReleased);
        RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
      },
      "ending release made\nnext filter");
}

}  // namespace
}  // namespace qm::platform
