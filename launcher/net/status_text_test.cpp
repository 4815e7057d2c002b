// Tests of the status text shown for an answer.
#include "launcher/net/status_text.h"

#include <gtest/gtest.h>

namespace qm::net {
namespace {

TEST(StatusTextTest, ShowsCodeThenReason) {
  EXPECT_EQ(statusText(404, "Not Found"), "404 Not Found");
  EXPECT_EQ(statusText(404, "Nope"), "404 Nope");
  // HTTP/2 has no reason phrase: the standard one stands in.
  EXPECT_EQ(statusText(206, ""), "206 Partial Content");
  EXPECT_EQ(statusText(204, " "), "204 No Content");
  EXPECT_EQ(statusText(599, ""), "599");
}

}  // namespace
}  // namespace qm::net
