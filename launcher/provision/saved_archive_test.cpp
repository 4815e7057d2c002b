// Tests of runtime archives saved by hand: the name looked for, the names never looked for, and
// the search in the folders with its copy.
#include "launcher/provision/saved_archive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "launcher/base/text.h"
#include "launcher/platform/digest.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/process.h"
#include "launcher/provision/temp_archive.h"
#include "launcher/testing/saved_variable.h"
#include "launcher/testing/temp_dir.h"

namespace qm::provision {
namespace {

// One URL and the name expected from it. std::nullopt stands for a URL that gives no usable file
// name, which is not the same as an empty name: the comparison below tells the two apart.
struct NameCase {
  const char* url;
  std::optional<std::string> expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of NameCase. A failing case is then reported by its URL.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.url; }

class SavedArchiveNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SavedArchiveNameTest, IsTheDecodedLastSegmentWhenItIsAPlainFileName) {
  EXPECT_EQ(savedArchiveName(GetParam().url), GetParam().expected);
}

// A separator counts even when it arrives as an escape: `a%2Fb.zip` is one segment of the URL, but
// decodes to `a/b.zip` and is refused. In the same way `x.zip?name=y.zip` loses its query and
// gives `x.zip`, while `a%3F.zip` has a question mark in the name itself and gives nothing. The
// last escapes are broken in three ways: one digit, no hexadecimal digits, and cut off by the end.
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

// The digest of `data` in lowercase hexadecimal, the form in which the search prints the digests
// it computes. The checks are EXPECT ones because ASSERT can only be used in a function that
// returns nothing.
std::string sha256Of(std::string_view data) {
  Result<platform::Sha256> sha = platform::Sha256::create();
  EXPECT_TRUE(sha);
  EXPECT_FALSE(sha->update(data.data(), data.size()));
  Result<platform::Sha256::Digest> d = sha->finish();
  return lowerHex(d->data(), d->size());
}

// The search with a temporary folder of its own and a progress line that is always drawn, whose
// redraws a test can act on: each read of a saved file is followed by one.
class FindSavedArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TempArchive::create() lists the temporary folder and removes leftovers there, so each test
    // gets a folder of its own. Each holder is made before its variable is changed, while the
    // variable still has the value from before the test.
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
      vars.push_back(std::make_unique<qm::testing::SavedVariable>(name));
      ASSERT_FALSE(platform::setEnv(name, tmp.path()));
    }
  }
  // The order of the folders is what the tests rely on: the install directory first, then
  // Downloads. The copy belongs to the fixture, so it is still held after the search and copied()
  // can read it. TempArchive::create() may only run while no archive is held, so a test searches
  // once.
  SavedArchiveSearch find(std::string_view sha256) {
    return findSavedArchive("n.zip", sha256, {install.path(), downloads.path()}, copy, progress);
  }
  // The bytes the copy holds.
  std::string copied() {
    // One mebibyte is more than the largest file copied here (200 000 bytes), so a copy with
    // surplus bytes would show up as a longer string.
    std::string out(1 << 20, '\0');
    Result<std::size_t> n = copy.file().readAt(0, out.data(), out.size());
    EXPECT_TRUE(n) << n.error().message();
    out.resize(n.value_or(0));
    return out;
  }
  // Names without their folder, of everything in the temporary folder. A folder that cannot be
  // listed counts as empty.
  std::vector<std::string> tempArchives() const {
    return platform::listDirectory(tmp.path()).value_or(std::vector<std::string>{});
  }
  static std::vector<std::string> paths(const std::vector<PassedBy>& passedBy) {
    std::vector<std::string> out;
    for (const PassedBy& p : passedBy) out.push_back(p.path);
    return out;
  }

  // The order of the members matters, as they are destroyed in reverse. `copy` goes before
  // `patience`, which its destructor uses to remove the archive, and before `tmp`, the folder that
  // archive is in. `said`, `redrawn`, `onRedraw` and `now` come before the objects whose callbacks
  // use them.
  qm::testing::TempDir install;
  qm::testing::TempDir downloads;
  qm::testing::TempDir tmp;
  std::vector<std::unique_ptr<qm::testing::SavedVariable>> vars;
  std::string said;
  std::vector<std::string> redrawn;
  // Does nothing unless a test replaces it; an empty std::function would throw when called.
  std::function<void()> onRedraw = [] {};
  std::chrono::steady_clock::time_point now{};
  Patience patience{[this](std::string_view text) { said += text; }};
  TempArchive copy{"Node.js", patience};
  ProgressLine progress{true, [this](std::string_view text) { said += text; },
                        [this](std::string_view text) {
                          // An empty redraw is neither recorded nor passed on, so counts of
                          // redraws are counts of progress texts.
                          if (text.empty()) return;
                          redrawn.emplace_back(text);
                          // Runs in the middle of the search, so a test can change the saved file
                          // between two reads.
                          onRedraw();
                        },
                        [this] { return now += std::chrono::seconds(1); }};
};

std::string checking(const std::string& path) { return "\nChecking " + path + "\n"; }

TEST_F(FindSavedArchiveTest, TheInstallDirectoryWinsOverTheDownloadsFolder) {
  install.write("n.zip", "archive");
  downloads.write("n.zip", "archive");
  SavedArchiveSearch got = find(asciiLower(sha256Of("archive")));
  ASSERT_TRUE(got.match);
  EXPECT_EQ(got.match->path, install.join("n.zip"));
  // "archive" is seven bytes long.
  EXPECT_EQ(got.match->size, 7u);
  EXPECT_EQ(copied(), "archive");
  // A single "Checking" line shows that the search stopped at the first match and did not read the
  // file in Downloads.
  EXPECT_EQ(said, checking(install.join("n.zip")));
  EXPECT_TRUE(got.passedBy.empty());
  EXPECT_FALSE(got.failed);
}

TEST_F(FindSavedArchiveTest, AWrongFileIsNamedAndPassedByForTheNextFolder) {
  install.write("n.zip", "another file");
  downloads.write("n.zip", "archive");
  std::string expected = sha256Of("archive");
  // The digest is given in capitals to show that letter case is ignored. The line expected below
  // quotes it as given, beside the computed one in lowercase. The cast to unsigned char is needed
  // because std::toupper is undefined for negative values.
  for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  SavedArchiveSearch got = find(expected);
  ASSERT_TRUE(got.match);
  EXPECT_EQ(got.match->path, downloads.join("n.zip"));
  EXPECT_EQ(copied(), "archive");
  EXPECT_EQ(said, checking(install.join("n.zip")) + "Not using " + install.join("n.zip") +
                      ": its SHA-256 is " + sha256Of("another file") + ", manifest.json names " +
                      expected + "\n" + checking(downloads.join("n.zip")));
  EXPECT_EQ(paths(got.passedBy), std::vector<std::string>{install.join("n.zip")});
  // Nothing was moved or deleted, and only the matching copy is left.
  EXPECT_EQ(platform::readFile(install.join("n.zip")).value_or(""), "another file");
  EXPECT_EQ(tempArchives().size(), 1u);
}

TEST_F(FindSavedArchiveTest, NothingFoundWithoutAWord) {
  // The bytes would match, but files are looked for by name only.
  install.write("other.zip", "archive");
  SavedArchiveSearch got = find(sha256Of("archive"));
  EXPECT_FALSE(got.match);
  EXPECT_TRUE(got.passedBy.empty());
  EXPECT_EQ(said, "");
  EXPECT_TRUE(tempArchives().empty());
}

TEST_F(FindSavedArchiveTest, AFolderOfThatNameIsNamedAndPassedBy) {
  // Writing a file below `n.zip` makes `n.zip` itself a folder.
  install.write("n.zip/inside", "archive");
  SavedArchiveSearch got = find(sha256Of("archive"));
  EXPECT_FALSE(got.match);
  EXPECT_EQ(paths(got.passedBy), std::vector<std::string>{install.join("n.zip")});
  // The text has to begin with "Not using", so no "Checking" line was printed first.
  EXPECT_TRUE(said.starts_with("Not using " + install.join("n.zip") + ": ")) << said;
}

// 200 000 bytes, more than one read; `mark` at `offset` in place of what was there.
std::string savedBytes(std::size_t offset = 0, std::string_view mark = {}) {
  std::string bytes;
  // Running numbers keep the content from being uniform, so bytes that are missing or out of place
  // change the digest.
  for (int i = 0; bytes.size() < 200'000; ++i) bytes += std::to_string(i) + ",";
  bytes.resize(200'000);
  // `mark` replaces as many bytes as it has, so the length stays the same. At offset 38
  // "REWRITTEN" takes the place of "16,17,18,".
  return bytes.replace(offset, mark.size(), mark);
}

// Writes `mark` at `offset` into the file itself, as another program with write access would.
void rewriteInPlace(const std::string& path, std::size_t offset, std::string_view mark) {
  // Opening for reading as well as writing keeps the content; std::ios::out alone would empty the
  // file.
  std::fstream f(std::filesystem::u8path(path), std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.is_open()) << path;
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(mark.data(), static_cast<std::streamsize>(mark.size()));
  f.close();
  // Checked after close(), which writes out what is still buffered and can fail itself.
  ASSERT_TRUE(f) << path;
}

struct RewriteCase {
  const char* name;
  std::size_t offset;  // Where the saved file is rewritten after its first read.
  bool used;           // Whether the copy still matches the manifest.
};

class RewrittenSavedArchiveTest : public FindSavedArchiveTest,
                                  public ::testing::WithParamInterface<RewriteCase> {};

// Another program rewrites the saved file after its first read: the bytes already read are
// what the copy holds, so a rewrite there changes nothing, and a rewrite of bytes not yet read
// makes the copy's digest another. Either way what is used is what was hashed, and a later
// rewrite does not reach the copy.
TEST_P(RewrittenSavedArchiveTest, TheCopyHoldsTheBytesThatWereHashed) {
  const RewriteCase& c = GetParam();
  const std::string path = install.join("n.zip");
  install.write("n.zip", savedBytes());
  int reads = 0;
  onRedraw = [&] {
    // The first redraw follows the first read, of about 65.5 kB. Offset 38 has been copied by
    // then, offset 150 000 has not.
    if (++reads == 1) rewriteInPlace(path, c.offset, "REWRITTEN");
  };
  SavedArchiveSearch got = find(sha256Of(savedBytes()));
  // With a single read nothing would be left unread, and the second case would prove nothing.
  ASSERT_GT(reads, 1);
  // The progress of a download, against the file's size.
  EXPECT_TRUE(redrawn.front().starts_with("  65.5 kB of 200.0 kB (32%)  ")) << redrawn.front();
  // The other program's change is still in the saved file, so the search did not write there.
  EXPECT_EQ(platform::readFile(path).value_or(""), savedBytes(c.offset, "REWRITTEN"));
  EXPECT_EQ(got.match.has_value(), c.used);
  if (!c.used) {
    EXPECT_EQ(paths(got.passedBy), std::vector<std::string>{path});
    EXPECT_TRUE(tempArchives().empty());
    return;
  }
  rewriteInPlace(path, 0, "LATER");
  // The copy has neither "LATER" nor, in the case with offset 38, "REWRITTEN".
  EXPECT_EQ(copied(), savedBytes());
  const std::vector<std::string> names = tempArchives();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(isTempArchiveName(names[0], "Node.js")) << names[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, RewrittenSavedArchiveTest,
                         ::testing::Values(RewriteCase{"WithinTheBytesRead", 38, true},
                                           RewriteCase{"BeyondTheBytesRead", 150'000, false}),
                         [](const ::testing::TestParamInfo<RewriteCase>& p) {
                           // GoogleTest puts this into the test's name, so it has to be unique and
                           // made of letters, digits and underscores.
                           return std::string(p.param.name);
                         });

TEST_F(FindSavedArchiveTest, AFileLargerThanTheLimitIsPassedByUnread) {
  install.write("n.zip", "");
  // One byte over the limit, 4 294 967 297 bytes, reached by setting the size instead of writing
  // the data.
  std::filesystem::resize_file(std::filesystem::u8path(install.join("n.zip")),
                               kSavedArchiveLimit + 1);
  downloads.write("n.zip", "archive");
  SavedArchiveSearch got = find(sha256Of("archive"));
  ASSERT_TRUE(got.match);
  EXPECT_EQ(said, "Not using " + install.join("n.zip") +
                      ": it is larger than 4 GiB, which no runtime archive is\n" +
                      checking(downloads.join("n.zip")));
  ASSERT_EQ(got.passedBy.size(), 1u);
  EXPECT_EQ(got.passedBy[0].reason, PassedByReason::kTooLarge);
  // Only the second file was read.
  EXPECT_EQ(redrawn.size(), 1u);
}

TEST_F(FindSavedArchiveTest, ACopyThatCannotBeMadeEndsTheSearch) {
  // Replaces what SetUp() set with a folder that does not exist, so the copy cannot be created.
  ASSERT_FALSE(platform::setEnv("TMPDIR", tmp.join("missing")));
  ASSERT_FALSE(platform::setEnv("TMP", tmp.join("missing")));
  ASSERT_FALSE(platform::setEnv("TEMP", tmp.join("missing")));
  install.write("n.zip", "archive");
  downloads.write("n.zip", "archive");
  SavedArchiveSearch got = find(sha256Of("archive"));
  EXPECT_FALSE(got.match);
  // Only the start is compared, since the system's own reason follows. It names the file in the
  // install directory: the search ended there, although Downloads has a matching file too.
  const std::string stem =
      "failed to copy " + install.join("n.zip") + ": failed to create temp file: ";
  EXPECT_TRUE(got.failed.message().starts_with(stem)) << got.failed.message();
  EXPECT_EQ(platform::readFile(install.join("n.zip")).value_or(""), "archive");
}

struct OwnNameCase {
  const char* name;
  bool own;
};

void PrintTo(const OwnNameCase& c, std::ostream* os) { *os << c.name; }

class LauncherOwnNameTest : public ::testing::TestWithParam<OwnNameCase> {};

TEST_P(LauncherOwnNameTest, TheLaunchersNamesInTheInstallDirectoryAreNeverLookedFor) {
  qm::testing::TempDir root;
  // The folder is empty, so a name is judged without anything of that name being there.
  EXPECT_EQ(isLauncherOwnName(GetParam().name, root.path()), GetParam().own);
}

// Fixed names have to match as a whole, so `node.partial.zip`, `data.zip` and `appdata` stay
// available to the user. The two prefixes match whatever follows them, but `quillmoor.zip` lacks
// the leading full stop.
INSTANTIATE_TEST_SUITE_P(
    Names, LauncherOwnNameTest,
    ::testing::Values(
        OwnNameCase{"node.partial", true}, OwnNameCase{"NODE.Partial", true},
        OwnNameCase{"python.partial", true}, OwnNameCase{"node", true}, OwnNameCase{"Python", true},
        OwnNameCase{"app", true}, OwnNameCase{"data", true}, OwnNameCase{"manifest.json", true},
        OwnNameCase{".env.local", true}, OwnNameCase{".quillmoor.lock", true},
        OwnNameCase{".quillmoor.running", true}, OwnNameCase{".Quillmoor.running.new", true},
        OwnNameCase{"qm-runtime-Nodejs-0123456789abcdef.zip", true},
        OwnNameCase{"qm-runtime-Python.zip", true}, OwnNameCase{"node-v20.18.0-win-x64.zip", false},
        OwnNameCase{"node.partial.zip", false}, OwnNameCase{"data.zip", false},
        OwnNameCase{"appdata", false}, OwnNameCase{"quillmoor.zip", false}));

// Whole sentences are compared, one for each reason used here. Unlike the line printed during the
// search, the advice about a digest does not quote the digests.
TEST(SavedArchiveAdviceTest, SaysWhatToSaveFromWhereAndUnderWhichName) {
  EXPECT_EQ(saveByHandAdvice("https://h.test/n.zip", "/opt/q", "n.zip"),
            "Download https://h.test/n.zip with your browser and save it in /opt/q (or in your "
            "Downloads folder) as n.zip, then start again.");
  EXPECT_EQ(passedByAdvice({"/opt/q/n.zip", PassedByReason::kDigest}),
            "/opt/q/n.zip was not used: its SHA-256 is not the one manifest.json names.");
  EXPECT_EQ(passedByAdvice({"/opt/q/n.zip", PassedByReason::kTooLarge}),
            "/opt/q/n.zip was not used: it is larger than 4 GiB.");
  EXPECT_EQ(passedByAdvice({"/opt/q/n.zip", PassedByReason::kUnreadable}),
            "/opt/q/n.zip was not used: it could not be read.");
}

}  // namespace
}  // namespace qm::provision
