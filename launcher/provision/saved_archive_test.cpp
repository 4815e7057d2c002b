// Tests of runtime archives saved by hand: the name looked for and the search in the folders.
#include "launcher/provision/saved_archive.h"

#include <gtest/gtest.h>

#include "launcher/base/text.h"
#include "launcher/platform/digest.h"
#include "launcher/testing/temp_dir.h"

namespace qm::provision {
namespace {

struct NameCase {
  const char* url;
  std::optional<std::string> expected;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.url; }

class SavedArchiveNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SavedArchiveNameTest, IsTheDecodedLastSegmentWhenItIsAPlainFileName) {
  EXPECT_EQ(savedArchiveName(GetParam().url), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, SavedArchiveNameTest,
    ::testing::Values(NameCase{"https://nodejs.org/dist/v20.18.0/node-v20.18.0-win-x64.zip",
                               "node-v20.18.0-win-x64.zip"},
                      NameCase{"https://h.test/a/b%20c%2Bd.zip?token=x#part", "b c+d.zip"},
                      NameCase{"https://h.test/%C3%A9t%C3%A9.zip", "été.zip"},
                      NameCase{"https://h.test/x.zip?name=y.zip", "x.zip"},
                      NameCase{"https://h.test/", std::nullopt},
                      NameCase{"https://h.test", std::nullopt},
                      NameCase{"https://h.test/dir/", std::nullopt},
                      NameCase{"https://h.test/a/..", std::nullopt},
                      NameCase{"https://h.test/a/%2E%2E", std::nullopt},
                      NameCase{"https://h.test/a/.", std::nullopt},
                      NameCase{"https://h.test/a%2Fb.zip", std::nullopt},
                      NameCase{"https://h.test/a%5Cb.zip", std::nullopt},
                      NameCase{"https://h.test/a%0Ab.zip", std::nullopt},
                      NameCase{"https://h.test/a%1Bb.zip", std::nullopt},
                      NameCase{"https://h.test/a%7Fb.zip", std::nullopt},
                      NameCase{"https://h.test/a%00b.zip", std::nullopt},
                      NameCase{"https://h.test/CON", std::nullopt},
                      NameCase{"https://h.test/nul.zip", std::nullopt},
                      NameCase{"https://h.test/com1.zip", std::nullopt},
                      NameCase{"https://h.test/node.zip.", std::nullopt},
                      NameCase{"https://h.test/node.zip%20", std::nullopt},
                      NameCase{"https://h.test/a:b.zip", std::nullopt},
                      NameCase{"https://h.test/a%3F.zip", std::nullopt},
                      NameCase{"https://h.test/bad%2.zip", std::nullopt},
                      NameCase{"https://h.test/bad%zz.zip", std::nullopt},
                      NameCase{"https://h.test/end%4", std::nullopt},
                      NameCase{"not a url", std::nullopt}));

std::string sha256Of(std::string_view data) {
  Result<platform::Sha256> sha = platform::Sha256::create();
  EXPECT_TRUE(sha);
  EXPECT_FALSE(sha->update(data.data(), data.size()));
  Result<platform::Sha256::Digest> d = sha->finish();
  return lowerHex(d->data(), d->size());
}

class FindSavedArchiveTest : public ::testing::Test {
 protected:
  SavedArchiveSearch find(std::string_view sha256) {
    return findSavedArchive("n.zip", sha256, {install.path(), downloads.path()},
                            [this](std::string_view line) { said += line; });
  }
  // The bytes the match's handle reads from its start.
  static std::string contentOf(const SavedArchive& match) {
    std::string out(static_cast<std::size_t>(match.size), '\0');
    Result<std::size_t> n = match.file.readAt(0, out.data(), out.size());
    EXPECT_TRUE(n);
    out.resize(n.value_or(0));
    return out;
  }

  qm::testing::TempDir install;
  qm::testing::TempDir downloads;
  std::string said;
};

TEST_F(FindSavedArchiveTest, TheInstallDirectoryWinsOverTheDownloadsFolder) {
  install.write("n.zip", "archive");
  downloads.write("n.zip", "archive");
  SavedArchiveSearch got = find(asciiLower(sha256Of("archive")));
  ASSERT_TRUE(got.match);
  EXPECT_EQ(got.match->path, install.join("n.zip"));
  EXPECT_EQ(got.match->size, 7u);
  EXPECT_EQ(contentOf(*got.match), "archive");
  EXPECT_EQ(said, "");
  EXPECT_TRUE(got.passedBy.empty());
}

TEST_F(FindSavedArchiveTest, AWrongFileIsNamedAndPassedByForTheNextFolder) {
  install.write("n.zip", "another file");
  downloads.write("n.zip", "archive");
  std::string expected = sha256Of("archive");
  for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  SavedArchiveSearch got = find(expected);
  ASSERT_TRUE(got.match);
  EXPECT_EQ(got.match->path, downloads.join("n.zip"));
  EXPECT_EQ(said, "Not using " + install.join("n.zip") + ": its SHA-256 is " +
                      sha256Of("another file") + ", manifest.json names " + expected + "\n");
  EXPECT_EQ(got.passedBy, std::vector<std::string>{install.join("n.zip")});
  // Nothing was moved or deleted.
  EXPECT_TRUE(platform::readFile(install.join("n.zip")));
}

TEST_F(FindSavedArchiveTest, NothingFoundWithoutAWord) {
  install.write("other.zip", "archive");
  SavedArchiveSearch got = find(sha256Of("archive"));
  EXPECT_FALSE(got.match);
  EXPECT_TRUE(got.passedBy.empty());
  EXPECT_EQ(said, "");
}

TEST_F(FindSavedArchiveTest, AFolderOfThatNameIsNamedAndPassedBy) {
  install.write("n.zip/inside", "archive");
  SavedArchiveSearch got = find(sha256Of("archive"));
  EXPECT_FALSE(got.match);
  EXPECT_EQ(got.passedBy, std::vector<std::string>{install.join("n.zip")});
  EXPECT_TRUE(said.starts_with("Not using " + install.join("n.zip") + ": ")) << said;
}

TEST(SavedArchiveAdviceTest, SaysWhatToSaveFromWhereAndUnderWhichName) {
  EXPECT_EQ(saveByHandAdvice("https://h.test/n.zip", "/opt/q", "n.zip"),
            "Download https://h.test/n.zip with your browser and save it in /opt/q (or in your "
            "Downloads folder) as n.zip, then start again.");
  EXPECT_EQ(passedByAdvice("/opt/q/n.zip"),
            "/opt/q/n.zip was not used: its SHA-256 is not the one manifest.json names.");
}

}  // namespace
}  // namespace qm::provision
