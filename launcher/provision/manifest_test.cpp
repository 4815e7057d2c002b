// Tests of the manifest decoder.
#include "launcher/provision/manifest.h"

#include <gtest/gtest.h>

namespace qm::provision {
namespace {

// The "url" nested under "extra" must reach no runtime: an unknown key opens a level in which no
// key is matched. The checksums keep their letter case, since the decoder copies text as it
// stands.
TEST(DecodeManifestTest, ReadsBothRuntimes) {
  Result<RuntimeManifest> m = decodeManifest(R"({
    "version": "1.2",
    "node": {"url": "https://example.test/node.zip", "sha256": "AB12"},
    "python": {"url": "http://example.test/py.zip", "sha256": "cd34"},
    "extra": {"nested": [1, 2, {"url": "ignored"}]}
  })");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Version, "1.2");
  ASSERT_TRUE(m->runtimes[kNodeRuntime]);
  EXPECT_EQ(m->runtimes[kNodeRuntime]->URL, "https://example.test/node.zip");
  EXPECT_EQ(m->runtimes[kNodeRuntime]->SHA256, "AB12");
  ASSERT_TRUE(m->runtimes[kPythonRuntime]);
  EXPECT_EQ(m->runtimes[kPythonRuntime]->URL, "http://example.test/py.zip");
  EXPECT_EQ(m->runtimes[kPythonRuntime]->SHA256, "cd34");
}

// One document and the "node" entry it must produce.
struct EntryCase {
  const char* name;
  const char* json;
  // When false, `url` and `sha` are not compared, and the row leaves them empty.
  bool hasNode;
  const char* url;
  const char* sha;
};

class DecodeManifestEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(DecodeManifestEntryTest, FillsTheNodeEntry) {
  const EntryCase& c = GetParam();
  Result<RuntimeManifest> m = decodeManifest(c.json);
  ASSERT_TRUE(m) << m.error().message();
  // ASSERT ends the test on a wrong answer, so the lines below do not dereference an empty
  // optional.
  ASSERT_EQ(m->runtimes[kNodeRuntime].has_value(), c.hasNode);
  if (c.hasNode) {
    EXPECT_EQ(m->runtimes[kNodeRuntime]->URL, c.url);
    EXPECT_EQ(m->runtimes[kNodeRuntime]->SHA256, c.sha);
  }
  // No row mentions "python", so its entry must stay absent whatever happens to "node".
  EXPECT_FALSE(m->runtimes[kPythonRuntime]);
}

// In "ExactBeatsFolded" both spellings lead to the same entry: "node" sets the URL, then "NODE"
// adds the checksum to it. "RepeatedObjectMerges" works the same way, so the second object
// replaces "a" with "b" and leaves "s" alone. A null removes a whole runtime but leaves a text as
// it was. A document that is just null opens no object and yields a manifest with no entries, not
// an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeManifestEntryTest,
    ::testing::Values(
        EntryCase{"Absent", R"({"version": "x"})", false, "", ""},
        EntryCase{"Null", R"({"node": null})", false, "", ""},
        EntryCase{"CapitalKey", R"({"Node": {"URL": "u", "Sha256": "s"}})", true, "u", "s"},
        EntryCase{"ExactBeatsFolded", R"({"node": {"url": "exact"}, "NODE": {"sha256": "s"}})",
                  true, "exact", "s"},
        EntryCase{"LaterKeyWins", R"({"node": {"url": "a", "url": "b"}})", true, "b", ""},
        EntryCase{"RepeatedObjectMerges",
                  R"({"node": {"url": "a", "sha256": "s"}, "node": {"url": "b"}})", true, "b", "s"},
        EntryCase{"NullAfterObject", R"({"node": {"url": "a"}, "node": null})", false, "", ""},
        EntryCase{"NullTextKeepsValue", R"({"node": {"url": "a", "url": null}})", true, "a", ""},
        EntryCase{"EmptyObject", R"({"node": {}})", true, "", ""},
        EntryCase{"TopLevelNull", "null", false, "", ""}),
    [](const ::testing::TestParamInfo<EntryCase>& p) { return std::string(p.param.name); });

// A document that must be refused, with a piece of text the error has to contain.
struct BadCase {
  const char* name;
  std::string json;
  const char* says;
};

class DecodeManifestErrorTest : public ::testing::TestWithParam<BadCase> {};

// Only a part of the message is looked for, so the JSON library's own wording around it may vary.
TEST_P(DecodeManifestErrorTest, FailsSayingWhatIsWrong) {
  const BadCase& c = GetParam();
  Result<RuntimeManifest> m = decodeManifest(c.json);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().message().find(c.says), std::string::npos) << m.error().message();
}

// Columns count from 1: in "{} x" the stray character is the fourth, in "{}{}" the second object
// starts at the third. "Python" is matched without regard to case, yet the message says "python"
// because it takes the name from the runtime table. A wrong type does not stop the parse, so in
// "SyntaxBeatsType" the reader notes the number, goes on to the trailing comma, and
// decodeManifest() reports the syntax error first.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeManifestErrorTest,
    ::testing::Values(
        BadCase{"Empty", "", "line 1, column 1"},
        BadCase{"ByteOrderMark", "\xEF\xBB\xBF{}", "line 1, column 1"},
        BadCase{"TrailingData", "{} x", "column 4"}, BadCase{"SecondObject", "{}{}", "column 3"},
        BadCase{"Unterminated", "{\"node\": {\"url\": \"a\"}", "end of input"},
        BadCase{"VersionNumber", R"({"version": 2})", "\"version\" must be a string, not a number"},
        BadCase{"NodeString", R"({"node": "x"})", "\"node\" must be an object or null"},
        BadCase{"PythonNumber", R"({"Python": 1})",
                "\"python\" must be an object or null, not a number"},
        BadCase{"UrlArray", R"({"node": {"url": ["a"]}})",
                "\"url\" must be a string, not an array"},
        BadCase{"ShaBool", R"({"python": {"sha256": true}})", "\"sha256\" must be a string"},
        BadCase{"TopArray", "[]", "must be an object"},
        BadCase{"TopString", "\"x\"", "must be an object"},
        BadCase{"SyntaxBeatsType", R"({"version": 2, })", "syntax error"}),
    [](const ::testing::TestParamInfo<BadCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qm::provision
