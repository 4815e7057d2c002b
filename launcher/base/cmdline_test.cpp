// Tests of the Windows command-line quoting and its inverse.
#include "launcher/base/cmdline.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Checks the quoting in both directions: a case's argument must quote to exactly the text given,
// and splitting that text must give the argument back. A separate test joins two paths that hold
// spaces into one line and splits it again.
struct QuoteCase {
  const char* arg;
  const char* quoted;
};

class QuoteWindowsArgumentTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteWindowsArgumentTest, QuotesAndReadsBack) {
  const QuoteCase& c = GetParam();
  EXPECT_EQ(quoteWindowsArgument(c.arg), c.quoted);
  // The program name comes first so that the quoted text is read as the second argument; the count
  // shows that even an empty argument, written as two quotes, is kept.
  std::vector<std::string> back = splitWindowsCommandLine(std::string("prog ") + c.quoted);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1], c.arg);
}

// In the sixth case two backslashes stand before a quote and become 2 * 2 + 1 = 5. The last case
// ends in backslashes but needs no quotes, so they are not doubled.
INSTANTIATE_TEST_SUITE_P(Cases, QuoteWindowsArgumentTest,
                         ::testing::Values(QuoteCase{"C:\\q\\app\\server.js",
                                                     "C:\\q\\app\\server.js"},
                                           QuoteCase{"C:\\Program Files\\q\\server.js",
                                                     "\"C:\\Program Files\\q\\server.js\""},
                                           QuoteCase{"", "\"\""}, QuoteCase{"a\"b", "\"a\\\"b\""},
                                           QuoteCase{"dir with space\\", "\"dir with space\\\\\""},
                                           QuoteCase{"a\\\\\"b c", "\"a\\\\\\\\\\\"b c\""},
                                           QuoteCase{"tab\there", "\"tab\there\""},
                                           QuoteCase{"plain\\\\", "plain\\\\"}));

TEST(BuildWindowsCommandLineTest, JoinsQuotedArguments) {
  std::vector<std::string> args = {"C:\\Quill moor\\node\\node.exe",
                                   "C:\\Quill moor\\app\\server.js"};
  std::string line = buildWindowsCommandLine(args);
  EXPECT_EQ(line, "\"C:\\Quill moor\\node\\node.exe\" \"C:\\Quill moor\\app\\server.js\"");
  EXPECT_EQ(splitWindowsCommandLine(line), args);
}

}  // namespace
}  // namespace qm
