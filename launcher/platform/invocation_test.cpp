// What a command-line program is given: absolute paths against the current folder, and its
// arguments.
#include "launcher/platform/invocation.h"

#include <gtest/gtest.h>

#include "launcher/base/path.h"
#include "launcher/platform/host.h"

namespace qm::platform {
namespace {

TEST(InvocationTest, RelativePathsAreReadAgainstTheCurrentFolder) {
  Result<std::string> here = absolutePath(".");
  ASSERT_TRUE(here) << here.error().message();
  EXPECT_TRUE(isAbsolutePath(*here, pathStyle())) << *here;
  // The "." drops out and "b/.." cancels itself, which leaves "a/c" under the current folder. None
  // of these folders has to exist, since the path is cleaned as text.
  Result<std::string> relative = absolutePath("a/./b/../c");
  ASSERT_TRUE(relative) << relative.error().message();
  EXPECT_EQ(*relative, joinPath({*here, "a", "c"}, pathStyle()));
  // A path that is already absolute is only cleaned, not joined to the current folder again.
  const std::string absolute = joinPath({*here, "x"}, pathStyle());
  EXPECT_EQ(*absolutePath(absolute + "/y/.."), absolute);
}

TEST(InvocationTest, TheProgramNameComesFirst) {
  char name[] = "quillmoor_tests";
  char* argv[] = {name, nullptr};
  const std::vector<std::string> args = programArguments(1, argv);
  ASSERT_FALSE(args.empty());
  // Searches for the name instead of comparing it whole, because on Windows the arguments come
  // from the process's real command line, where a folder or an extension may surround it.
  EXPECT_NE(args.front().find("quillmoor_tests"), std::string::npos) << args.front();
}

}  // namespace
}  // namespace qm::platform
