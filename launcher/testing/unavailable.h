// Ending a test that cannot run here: a failure in CI, where every test of the platform must
// run, and a skip elsewhere.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "launcher/base/text.h"
#include "launcher/platform/process.h"

namespace qm::testing {

/// Whether this is CI's run: the CI variable set to anything but empty, "0" or "false".
inline bool inCi() {
  const std::optional<std::string> ci = platform::getEnv("CI");
  if (!ci) return false;
  const std::string value = asciiLower(*ci);
  return !value.empty() && value != "0" && value != "false";
}

}  // namespace qm::testing

/// Ends the test for want of a tool, a privilege or a fixture, `reason` saying which: fails it
/// in CI and skips it elsewhere. A test of the other platform calls GTEST_SKIP() itself.
#define QM_UNAVAILABLE(reason)                                             \
  switch (0)                                                               \
  case 0:                                                                  \
  default:                                                                 \
    if (::qm::testing::inCi())                                             \
      GTEST_FAIL() << "cannot run here (CI=true requires it): " << reason; \
    else                                                                   \
      GTEST_SKIP() << reason
