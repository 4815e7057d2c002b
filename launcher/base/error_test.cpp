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

// The path an error is about is data: a folder renamed before the user reads the message is
// named as it is then, whatever else the message holds.
TEST(ErrorTest, APathInsideAMovedFolderIsNamedUnderItsNewName) {
  const Error mkdir = Error::aboutPath("mkdir ", "/i/node.partial/bin", ": File exists");
  EXPECT_EQ(mkdir.message(), "mkdir /i/node.partial/bin: File exists");
  EXPECT_EQ(mkdir.withPathMoved("/i/node.partial", "/i/node").message(),
            "mkdir /i/node/bin: File exists");
  EXPECT_EQ(Error::aboutPath("open ", "C:\\i\\node.partial\\a", ": denied")
                .withPathMoved("C:\\i\\node.partial", "C:\\i\\node")
                .message(),
            "open C:\\i\\node\\a: denied");
  // Through a wrapper, and with another kind, the path stays known.
  const Error wrapped = Error::wrap("unpack: %w", mkdir.withKind(ErrorKind::kAlreadyExists));
  const Error moved = wrapped.withPathMoved("/i/node.partial", "/i/node");
  EXPECT_EQ(moved.message(), "unpack: mkdir /i/node/bin: File exists");
  EXPECT_EQ(moved.kind(), ErrorKind::kAlreadyExists);
  // A folder that only begins with the same name, and text that is no path, stay as they are.
  const Error sibling = Error::aboutPath("mkdir ", "/i/node.partial2/bin", ": File exists");
  EXPECT_EQ(sibling.withPathMoved("/i/node.partial", "/i/node").message(), sibling.message());
  const Error text = Error::make("mkdir /i/node.partial/bin: File exists");
  EXPECT_EQ(text.withPathMoved("/i/node.partial", "/i/node").message(), text.message());
}

}  // namespace
}  // namespace qm
