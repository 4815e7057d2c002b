/*
 * Pins down two text helpers that need no server: the status text shown for a code and its reason,
 * and the URL that a redirect's Location names relative to the URL it came from. Inputs and
 * expected results are literals, with the redirect cases held in a table.
 */
#include "launcher/platform/http_text.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(StatusTextTest, ShowsCodeThenReason) {
  EXPECT_EQ(statusText(404, "Not Found"), "404 Not Found");
  EXPECT_EQ(statusText(404, "Nope"), "404 Nope");
  // HTTP/2 has no reason phrase: the standard one stands in.
  EXPECT_EQ(statusText(206, ""), "206 Partial Content");
  // A reason made only of blanks counts as missing.
  EXPECT_EQ(statusText(204, " "), "204 No Content");
  // No standard phrase exists for 599, so the code stands alone, without a trailing space.
  EXPECT_EQ(statusText(599, ""), "599");
}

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

// The base's folder runs up to the last slash of its path, so "z.zip" against "/x/y.zip" gives
// "/x/z.zip". A reference that is only a query keeps the file name and replaces the old query. The
// colon in "sub/path:colon" comes after a slash and so does not end a scheme.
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

TEST(ResolveLocationTest, NeedsAnAbsoluteBase) {
  EXPECT_EQ(resolveLocation("no-scheme/x", "/y"), std::nullopt);
}

}  // namespace
}  // namespace qm
