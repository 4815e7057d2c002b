// Tests of the fatal line.
#include "launcher/main/fatal.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(FatalLineTest, PrefixesTheWholeMessageAndEndsTheLine) {
  EXPECT_EQ(fatalLine(Error::make("no free port from 3000 to 3009")),
            "Error: no free port from 3000 to 3009\n");
  // A wrapped cause and a message of two lines come through as they are.
  Error cause = Error::make("open x: denied");
  EXPECT_EQ(fatalLine(Error::wrap("runtime bootstrap failed", cause)),
            "Error: runtime bootstrap failed: open x: denied\n");
  EXPECT_EQ(fatalLine(Error::make("first\nsecond")), "Error: first\nsecond\n");
  EXPECT_EQ(fatalLine(Error::wrap("runtime bootstrap failed", cause.withAdvice("Save it here."))),
            "Error: runtime bootstrap failed: open x: denied\nSave it here.\n");
}

}  // namespace
}  // namespace qm
