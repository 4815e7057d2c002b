// Writing manifest.json: what the launcher then reads, what stays as it was, and a manifest the
// launcher refuses left untouched.
#include "launcher/pack/manifest_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launcher/platform/filesystem.h"
#include "launcher/testing/temp_dir.h"

namespace qm::pack {
namespace {

using ::testing::HasSubstr;

// Each test runs updateManifest in a fresh temporary folder per table row and then compares the
// file's exact text. The first starts from an optional old manifest and expects the rewritten one,
// down to its indentation and key order. The second starts from text that must be refused and
// expects an error that names the file, with the bytes unchanged.
const std::string kSha(64, 'a');

TEST(ManifestFileTest, SetsTheRuntimesAndKeepsTheRest) {
  const struct {
    const char* what;
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {"no manifest yet", std::nullopt,
       "{\n  \"version\": \"1\",\n  \"node\": {\n    \"url\": \"http://h/n.zip\",\n    \"sha256\": "
       "\"" +
           kSha + "\"\n  }\n}\n"},
      {"other keys and their order kept", R"({"z": [1, 2], "node": null, "version": "7"})",
       "{\n  \"z\": [\n    1,\n    2\n  ],\n  \"node\": {\n    \"url\": \"http://h/n.zip\",\n"
       "    \"sha256\": \"" +
           kSha + "\"\n  },\n  \"version\": \"7\"\n}\n"},
      {"keys in the letter case the launcher matched",
       R"({"Node": {"URL": "http://old", "SHA256": "b", "mirror": "m"}})",
       "{\n  \"Node\": {\n    \"URL\": \"http://h/n.zip\",\n    \"SHA256\": \"" + kSha +
           "\",\n    \"mirror\": \"m\"\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string path = dir.join("manifest.json");
    // Without a start text the folder stays empty, so the call has to make the file itself.
    if (c.before) dir.write("manifest.json", *c.before);
    Error e = updateManifest(path, {{kNodeRuntime, "http://h/n.zip", kSha}});
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(*platform::readFile(path), c.after);
    // A successful update leaves no working file beside the manifest.
    EXPECT_FALSE(platform::readFile(path + ".partial"));
  }
}

TEST(ManifestFileTest, AManifestTheLauncherRefusesIsLeftAsItIs) {
  // In order: a byte order mark before the object, a number as the url, an array at the top, and a
  // second value after the first.
  for (const char* before : {"\xEF\xBB\xBF{}", "{\"node\": {\"url\": 5}}", "[]", "{} {}"}) {
    SCOPED_TRACE(before);
    testing::TempDir dir;
    dir.write("manifest.json", before);
    Error e = updateManifest(dir.join("manifest.json"), {{kPythonRuntime, "http://h/p.zip", kSha}});
    ASSERT_TRUE(e);
    EXPECT_THAT(e.message(), HasSubstr("manifest.json"));
    EXPECT_EQ(*platform::readFile(dir.join("manifest.json")), before);
  }
}

}  // namespace
}  // namespace qm::pack
