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

TEST(ErrorTest, WrapPutsContextBeforeTheCause) {
  Error root = Error::make("connection refused");
  Error mid = Error::wrap("failed to download Node.js", root);
  Error top = Error::wrap("Error: runtime bootstrap failed", mid);
  EXPECT_EQ(top.message(),
            "Error: runtime bootstrap failed: failed to download Node.js: connection refused");
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_EQ(top.cause()->message(), mid.message());
  ASSERT_NE(top.cause()->cause(), nullptr);
  EXPECT_EQ(top.cause()->cause()->message(), "connection refused");
}

TEST(ErrorTest, KindIsFoundThroughWrapping) {
  Error missing = Error::make("stat x: gone", ErrorKind::kNotExist);
  EXPECT_EQ(Error::wrap("outer", missing).kind(), ErrorKind::kNotExist);
  EXPECT_EQ(Error::make("other").kind(), ErrorKind::kOther);
}

// Outside text is never read as a format: a URL holding "%w" or "%s" is shown as it is.
TEST(ErrorTest, ContextHoldingPercentSignsStaysAsWritten) {
  const Error cause = Error::make("cannot connect");
  EXPECT_EQ(Error::wrap("GET http://h/a%wb%s.zip", cause).message(),
            "GET http://h/a%wb%s.zip: cannot connect");
  const Error around = Error::wrapAround("proxy %w (", cause, ") at %w");
  EXPECT_EQ(around.message(), "proxy %w (cannot connect) at %w");
  ASSERT_NE(around.cause(), nullptr);
  EXPECT_EQ(around.cause()->message(), "cannot connect");
}

// Advice follows the whole chain, the innermost cause's first, however deep it was given.
TEST(ErrorTest, AdviceOfTheChainIsCollectedInnermostFirst) {
  EXPECT_EQ(Error::make("plain").advice(), "");
  const Error inner = Error::make("no node.exe").withAdvice("Delete the folder.");
  const Error outer =
      Error::wrap("runtime bootstrap failed", inner).withAdvice("Then start again.");
  EXPECT_EQ(outer.message(), "runtime bootstrap failed: no node.exe");
  EXPECT_EQ(outer.advice(), "Delete the folder.\nThen start again.\n");
  EXPECT_EQ(Error::wrap("more", outer).advice(), outer.advice());
  EXPECT_EQ(Error().withAdvice("x").advice(), "");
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
  const Error wrapped = Error::wrap("unpack", mkdir.withKind(ErrorKind::kAlreadyExists));
  const Error moved = wrapped.withPathMoved("/i/node.partial", "/i/node");
  EXPECT_EQ(moved.message(), "unpack: mkdir /i/node/bin: File exists");
  EXPECT_EQ(moved.kind(), ErrorKind::kAlreadyExists);
  // A folder that only begins with the same name, and text that is no path, stay as they are.
  const Error sibling = Error::aboutPath("mkdir ", "/i/node.partial2/bin", ": File exists");
  EXPECT_EQ(sibling.withPathMoved("/i/node.partial", "/i/node").message(), sibling.message());
  const Error text = Error::make("mkdir /i/node.partial/bin: File exists");
  EXPECT_EQ(text.withPathMoved("/i/node.partial", "/i/node").message(), text.message());
}

// A path is a name from outside: in the message it stays on one line, also once moved.
TEST(ErrorTest, APathIsShownEscaped) {
  const std::string dir = "/d/a\nError: b\u202Ec";
  const Error open = Error::aboutPath("open ", dir + "/x", ": denied");
  EXPECT_EQ(open.message(), "open /d/a\\x0AError: b\\xE2\\x80\\xAEc/x: denied");
  EXPECT_EQ(open.withPathMoved(dir, "/e\rf").message(), "open /e\\x0Df/x: denied");
}

}  // namespace
}  // namespace qm
