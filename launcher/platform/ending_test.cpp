// Tests of the ending release on the way out through std::terminate, each in a child process of
// its own (a death test).
#include "launcher/platform/ending.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>

namespace qm::platform {
namespace {

void saysReleased() {
  std::fputs("ending release made\n", stderr);
  std::fflush(stderr);
}

// The terminate handler makes the release, then hands over to the handler before it, which
// names the exception (libstdc++) and aborts.
TEST(EndingReleaseDeathTest, TerminateMakesTheReleaseBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        installEndingHandlers();
        setEndingRelease(saysReleased);
        std::terminate();
      },
      "ending release made");
  EXPECT_DEATH(
      {
        installEndingHandlers();
        setEndingRelease(saysReleased);
        // An exception that leaves a thread's function ends the process through std::terminate
        // (one thrown here would be caught by the death test itself).
        std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
      },
      "ending release made\nterminate called after throwing");
}

// A release replaced by an empty one is no longer made.
TEST(EndingReleaseDeathTest, AnEmptyReleaseMakesNone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        installEndingHandlers();
        setEndingRelease(saysReleased);
        setEndingRelease({});
        std::fputs("before the end\n", stderr);
        std::terminate();
      },
      "^before the end\nterminate called without an active exception");
}

}  // namespace
}  // namespace qm::platform
