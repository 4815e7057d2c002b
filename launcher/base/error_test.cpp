// Tests of error values and their wrapping.
#include "launcher/base/error.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(ErrorTest, EmptyMeansSuccess) {
  Error ok;
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.message(), "");
  EXPECT_EQ(ok.cause(), nullptr);
}

TEST(ErrorTest, WrapPutsCauseMessageInPlaceOfW) {
  Error root = Error::make("connection refused");
  Error mid = Error::wrap("failed to download Node.js: %w", root);
  Error top = Error::wrap("Error: runtime bootstrap failed: %w", mid);
  EXPECT_EQ(top.message(),
            "Error: runtime bootstrap failed: failed to download Node.js: connection refused");
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_EQ(top.cause()->message(), mid.message());
  ASSERT_NE(top.cause()->cause(), nullptr);
  EXPECT_EQ(top.cause()->cause()->message(), "connection refused");
}

TEST(ErrorTest, KindIsFoundThroughWrapping) {
  Error missing = Error::make("stat x: gone", ErrorKind::kNotExist);
  EXPECT_EQ(Error::wrap("outer: %w", missing).kind(), ErrorKind::kNotExist);
  EXPECT_EQ(Error::make("other").kind(), ErrorKind::kOther);
}

TEST(ErrorTest, MessageWithoutPlaceholderKeepsCauseReachable) {
  Error e = Error::wrap("no placeholder", Error::make("inner"));
  EXPECT_EQ(e.message(), "no placeholder");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "inner");
}

}  // namespace
}  // namespace qm
