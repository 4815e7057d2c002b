// Tests of where a redirect's Location leads.
#include "launcher/net/redirect.h"

#include <gtest/gtest.h>

namespace qm::net {
namespace {

struct LocationCase {
  const char* base;
  const char* location;
  const char* resolved;
};

class ResolveLocationTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(ResolveLocationTest, FollowsTheReferenceRules) {
  const LocationCase& c = GetParam();
  EXPECT_EQ(resolveLocation(c.base, c.location), c.resolved) << c.location;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveLocationTest,
    ::testing::Values(
        LocationCase{"http://a.test/x/y.zip", "https://b.test/z.zip", "https://b.test/z.zip"},
        LocationCase{"https://a.test/x/y.zip", "//c.test/z", "https://c.test/z"},
        LocationCase{"http://a.test:8080/x/y.zip?q=1", "/top.zip", "http://a.test:8080/top.zip"},
        LocationCase{"http://a.test/x/y.zip", "z.zip", "http://a.test/x/z.zip"},
        LocationCase{"http://a.test", "z.zip", "http://a.test/z.zip"},
        LocationCase{"http://a.test/x/y.zip?q=1", "?q=2", "http://a.test/x/y.zip?q=2"},
        LocationCase{"http://a.test/x/y", "sub/path:colon", "http://a.test/x/sub/path:colon"}));

TEST(IsRedirectTest, FollowsOnlyTheFiveRedirectCodes) {
  for (int status : {301, 302, 303, 307, 308}) EXPECT_TRUE(isRedirect(status)) << status;
  // 300 offers choices, 304 and 305 are no redirects to follow, 306 is unused.
  for (int status : {200, 300, 304, 305, 306, 309, 404}) EXPECT_FALSE(isRedirect(status)) << status;
}

TEST(ResolveLocationTest, NeedsAnAbsoluteBase) {
  EXPECT_EQ(resolveLocation("no-scheme/x", "/y"), std::nullopt);
}

}  // namespace
}  // namespace qm::net
