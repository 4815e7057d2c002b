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

// Text from outside (a URL, a reason phrase, a file name) cannot move the cursor or recolour the
// console: its control characters are written as "\xNN", the message's own line ends stay, and
// text escaped before comes through as it is.
TEST(FatalLineTest, EscapesControlCharactersButKeepsLineEnds) {
  EXPECT_EQ(fatalLine(Error::make("GET http://h/\x1b[2Ja\rb.zip: 404 Not\tFound")),
            "Error: GET http://h/\\x1B[2Ja\\x0Db.zip: 404 Not\\x09Found\n");
  EXPECT_EQ(fatalLine(Error::make("checksum mismatch\n  expected: a\x07\n  actual:   b")),
            "Error: checksum mismatch\n  expected: a\\x07\n  actual:   b\n");
  EXPECT_EQ(fatalLine(Error::make("already \\x1B escaped")), "Error: already \\x1B escaped\n");
  EXPECT_EQ(fatalLine(Error::make("x").withAdvice("Save it\x1b here.\nThen start again.")),
            "Error: x\nSave it\\x1B here.\nThen start again.\n");
  // The marks that turn the text's direction round are escaped as the controls are.
  EXPECT_EQ(fatalLine(Error::make("node-\xe2\x80\xae"
                                  "piz.exe")),
            "Error: node-\\xE2\\x80\\xAEpiz.exe\n");
}

}  // namespace
}  // namespace qm
