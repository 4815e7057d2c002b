// Tests of the file system service, on both platforms.
#include "launcher/platform/filesystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "launcher/platform/host.h"
#include "launcher/platform/process.h"
#include "launcher/testing/temp_dir.h"
#include "launcher/testing/unavailable.h"

namespace qm::platform {
namespace {

// An Error is true when it carries a failure, so EXPECT_FALSE on a call that returns one means
// that the call succeeded. A Result is the other way round: it is true when it holds a value. The
// tests below rely on both readings.
TEST(StatPathTest, TellsMissingFromPresent) {
  qm::testing::TempDir dir;
  dir.write("file", "x");
  EXPECT_FALSE(statPath(dir.join("file")));
  EXPECT_FALSE(statPath(dir.path()));
  Error missing = statPath(dir.join("absent"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.kind(), ErrorKind::kNotExist);
  EXPECT_NE(missing.message().find(dir.join("absent")), std::string::npos) << missing.message();
  // A missing parent folder is "does not exist" too, and so is a file used as a folder.
  EXPECT_EQ(statPath(dir.join("absent/child")).kind(), ErrorKind::kNotExist);
}

// Making a folder that is already there counts as success, so a caller may repeat the call without
// checking first.
TEST(CreateDirectoriesTest, MakesParentsAndAcceptsExisting) {
  qm::testing::TempDir dir;
  std::string deep = dir.join("a/b/c");
  EXPECT_FALSE(createDirectories(deep, 0755));
  EXPECT_TRUE(isDirectory(deep));
  EXPECT_FALSE(createDirectories(deep, 0755));
  dir.write("plain", "");
  // Only an existing folder is accepted: a plain file under the wanted name is an error, even
  // though something exists there.
  EXPECT_TRUE(createDirectories(dir.join("plain"), 0755));
}

// Two spellings and whether they count as one name, with an answer for each platform: the cases
// expect the POSIX key to join letter case in ASCII only, and the Windows key to join it in
// accented Latin, Cyrillic and Greek as well.
struct KeyCase {
  const char* label;
  std::string first;
  std::string second;
  bool oneNameOnPosix;
  bool oneNameOnWindows;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case by its label
// instead of dumping the bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.label; }

class FileNameKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(FileNameKeyTest, JoinsTheSpellingsOfOneName) {
  const KeyCase& c = GetParam();
  const bool oneName = pathStyle() == PathStyle::kWindows ? c.oneNameOnWindows : c.oneNameOnPosix;
  // Checked in both directions: keys that differ where one name is expected fail, and so do keys
  // that agree where two names are expected.
  EXPECT_EQ(fileNameKey(c.first) == fileNameKey(c.second), oneName);
  // The file system itself must not find a file under a spelling whose key differs.
  qm::testing::TempDir dir;
  dir.write(c.first, "x");
  // The rule runs one way only. A key may join names that the disk keeps apart, as "Readme.TXT"
  // and "readme.txt" on a case-sensitive file system, but names that the disk joins must have
  // equal keys.
  if (sameFile(dir.join(c.first), dir.join(c.second))) {
    EXPECT_EQ(fileNameKey(dir.join(c.first)), fileNameKey(dir.join(c.second)));
  }
}

// The labels become part of the test names, so each must be unique and made of letters and digits.
// The names are UTF-8 bytes written as escapes; the literal split before "e" ends the \x9F escape,
// which would otherwise take the "e" as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Names, FileNameKeyTest,
    ::testing::Values(
        KeyCase{"Same", "node.exe", "node.exe", true, true},
        KeyCase{"AsciiCase", "Readme.TXT", "readme.txt", true, true},
        KeyCase{"LatinAccent", "\xC3\x89.txt", "\xC3\xA9.txt", false, true},
        KeyCase{"AccentInFolder", "Caf\xC3\x89/x.js", "caf\xC3\xA9/X.JS", false, true},
        KeyCase{"Cyrillic", "\xD0\x96\xD1\x83\xD0\xBA", "\xD0\xB6\xD0\xA3\xD0\x9A", false, true},
        KeyCase{"Greek", "\xCE\xA3\xCE\xB9\xCE\xB3\xCE\xBC\xCE\xB1",
                "\xCF\x83\xCE\x99\xCE\x93\xCE\x9C\xCE\x91", false, true},
        // Simple case mapping is one unit for one: ß has no upper case of its own.
        KeyCase{"SharpSIsNotDoubleS",
                "stra\xC3\x9F"
                "e",
                "STRASSE", false, false},
        KeyCase{"AccentIsNotItsBase", "\xC3\xA9.txt", "e.txt", false, false},
        KeyCase{"OtherLetter", "a.txt", "b.txt", false, false}),
    [](const ::testing::TestParamInfo<KeyCase>& p) { return std::string(p.param.label); });

TEST(FileTest, CreateTruncatesAndReadsBack) {
  qm::testing::TempDir dir;
  std::string path = dir.join("f.bin");
  // 25 bytes, so that a create() that failed to truncate would leave a tail behind the 3 new bytes
  // and show up in both the size and the content.
  dir.write("f.bin", "a much longer old content");
  {
    Result<File> f = File::create(path, 0644);
    ASSERT_TRUE(f) << f.error().message();
    ASSERT_FALSE(f->write("new", 3));
    char buf[8] = {};
    // Asks for 8 bytes from offset 1 of a 3-byte file: a short read is a success that returns its
    // count, here 2. It also shows that a file opened by create() can be read through the same
    // handle.
    Result<std::size_t> n = f->readAt(1, buf, sizeof buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, *n), "ew");
    Result<std::uint64_t> size = f->size();
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, 3u);
  }
  Result<std::string> all = readFile(path);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(*all, "new");
  EXPECT_EQ(readFile(dir.join("absent")).error().kind(), ErrorKind::kNotExist);
}

// A reservation larger or smaller than what is then written never shows in the file's size.
TEST(FileTest, ReserveLeavesTheSizeToTheWrites) {
  qm::testing::TempDir dir;
  // Seven bytes are written in each case: with nothing reserved, with 2 bytes reserved so that the
  // write outgrows them, and with 8 MiB reserved, of which nearly all stays unused. Reserving zero
  // must be accepted too.
  const struct {
    const char* name;
    std::uint64_t reserved;
  } cases[] = {{"none", 0}, {"less", 2}, {"more", std::uint64_t{8} << 20}};
  for (const auto& [name, reserved] : cases) {
    const std::string path = dir.join(name);
    {
      Result<File> f = File::create(path, 0644);
      ASSERT_TRUE(f) << f.error().message();
      Error e = f->reserve(reserved);
      ASSERT_FALSE(e) << e.message();
      // Asked before anything is written: a reservation made by extending the file would already
      // show here.
      Result<std::uint64_t> size = f->size();
      ASSERT_TRUE(size);
      EXPECT_EQ(*size, 0u) << reserved;
      ASSERT_FALSE(f->write("written", 7));
    }
    // Read back by path once the File is gone: unused reserved space must not come back as padding
    // after the text.
    Result<std::string> all = readFile(path);
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(*all, "written") << reserved;
  }
}

TEST(FileTest, OwnerWriteBitDecidesReadOnlyOnCreation) {
  qm::testing::TempDir dir;
  // None of these modes has the 0200 bit. Read and execute bits make no difference, as 0555 shows.
  for (unsigned mode : {0444u, 0555u, 0400u}) {
    // Each mode needs a file name of its own, because create() leaves the attributes of an
    // existing file alone. The number is printed in decimal, so 0444 gives "ro292".
    std::string path = dir.join("ro" + std::to_string(mode));
    ASSERT_TRUE(File::create(path, mode));
    EXPECT_EQ(isReadOnly(path), true) << mode;
  }
  // All of these have the 0200 bit; 0200 alone is enough, without any read bit.
  for (unsigned mode : {0644u, 0200u, 0755u}) {
    std::string path = dir.join("rw" + std::to_string(mode));
    ASSERT_TRUE(File::create(path, mode));
    EXPECT_EQ(isReadOnly(path), false) << mode;
  }
}

TEST(FileTest, CreateKeepsTheAttributesOfAnExistingFile) {
  qm::testing::TempDir dir;
  std::string path = dir.join("f");
  ASSERT_TRUE(File::create(path, 0644));
  // The mode counts only when the file is made. This second call opens the existing writable file,
  // so 0444 has no effect on it.
  ASSERT_TRUE(File::create(path, 0444));
  EXPECT_EQ(isReadOnly(path), false);
}

TEST(RemoveAllTest, RemovesTreesAndAcceptsMissing) {
  qm::testing::TempDir dir;
  dir.write("t/a/b/file", "x");
  dir.write("t/top", "y");
  EXPECT_FALSE(removeAll(dir.join("t")));
  EXPECT_EQ(statPath(dir.join("t")).kind(), ErrorKind::kNotExist);
  // The tree is already gone, and removing it again still succeeds, so a clean-up can be repeated
  // after it was cut short.
  EXPECT_FALSE(removeAll(dir.join("t")));
}

TEST(CreateOwnTest, CreatesAndReplacesOwnPlainFiles) {
  qm::testing::TempDir dir;
  std::string path = dir.join("qm-runtime-Nodejs.zip");
  {
    Result<File> f = File::createOwn(path, 0666);
    ASSERT_TRUE(f) << f.error().message();
    ASSERT_FALSE(f->write("old content", 11));
  }
  Result<File> again = File::createOwn(path, 0666);
  ASSERT_TRUE(again) << again.error().message();
  // The second call reuses the user's own file but empties it: without truncation the size would
  // be the 11 bytes written above.
  EXPECT_EQ(again->size(), 0u);
}

// The suite's set-up makes a file of another user's where it runs as root.
TEST(CreateOwnTest, RefusesAnotherUsersFileAndSoDoesTheLeftoverSweep) {
  const std::optional<std::string> foreign = getEnv("QM_FOREIGN_FILE");
  if (!foreign) {
    QM_UNAVAILABLE(
        "QM_FOREIGN_FILE names no file of another user's (the suite's set-up makes "
        "one when it runs as root)");
  }
  Result<std::string> before = readFile(*foreign);
  ASSERT_TRUE(before) << before.error().message();
  // An empty file would look the same after being truncated, and the comparison at the end would
  // then prove nothing.
  ASSERT_FALSE(before->empty());
  Result<File> f = File::createOwn(*foreign, 0666);
  // The refusal has to come before any truncation; the last check reads the file again to see that
  // its content survived the attempt.
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "open " + *foreign + ": exists and is not a file of this user's");
  // removeAbandoned() returns whether it removed the file, not an error, so false means here that
  // the file was left in place.
  EXPECT_FALSE(removeAbandoned(*foreign));
  EXPECT_EQ(readFile(*foreign).value_or(""), *before);
}

TEST(CreateOwnTest, RefusesAFolderInTheWay) {
  qm::testing::TempDir dir;
  ASSERT_FALSE(createDirectories(dir.join("taken"), 0755));
  // The call must fail without clearing the way itself: the folder is still there afterwards.
  EXPECT_FALSE(File::createOwn(dir.join("taken"), 0666));
  EXPECT_TRUE(isDirectory(dir.join("taken")));
}

// Asked at run time and not by the preprocessor, so the branches for both platforms are compiled
// on each of them.
bool onWindows() { return pathStyle() == PathStyle::kWindows; }

// What readSettingsFile() makes of what lies at the path: the content, nothing (no file), or
// an error naming the path with the reason.
struct SettingsCase {
  const char* name;
  std::string content;  // Written as a file; "<folder>" makes a folder, "<device>" names one.
  // Empty when an error is expected. An empty file is a different case: it reads as a present but
  // empty string.
  std::optional<std::string> read;
  // Used only when `read` is empty, and must not be null then, because it is appended to the path
  // to form the expected message.
  const char* reason;
};

TEST(ReadSettingsFileTest, TakesOnlyRegularFilesUpToTheLimit) {
  // The limit is inclusive: a file of exactly this size is read whole, and one byte more is
  // refused rather than cut off.
  const std::string atLimit(kSettingsFileLimit, 'x');
  const SettingsCase cases[] = {
      {"small", "A=1\n", "A=1\n", nullptr},
      {"empty", "", "", nullptr},
      {"at-limit", atLimit, atLimit, nullptr},
      {"over-limit", atLimit + "y", std::nullopt, ": larger than 1 MiB"},
      {"folder", "<folder>", std::nullopt, ": not a regular file"},
      {"device", "<device>", std::nullopt, ": not a regular file"},
  };
  qm::testing::TempDir dir;
  for (const SettingsCase& c : cases) {
    std::string path = dir.join(c.name);
    if (c.content == "<folder>") {
      ASSERT_FALSE(createDirectories(path, 0755));
    } else if (c.content == "<device>") {
      // The device lies outside the temporary folder. `path` itself is replaced because the
      // expected message is built from the path that was passed in.
      path = onWindows() ? "NUL" : "/dev/null";
    } else {
      dir.write(c.name, c.content);
    }
    Result<std::optional<std::string>> got = readSettingsFile(path);
    if (c.read) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      // Compares the optionals, so a result of "no file" for the empty file would fail here
      // although neither has any text.
      EXPECT_EQ(*got, c.read) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_NE(got.error().message().find(path + c.reason), std::string::npos)
          << c.name << ": " << got.error().message();
    }
  }
  // A missing file is no file.
  Result<std::optional<std::string>> missing = readSettingsFile(dir.join("absent"));
  // Absence is not an error: the Result holds a value, and that value is an empty optional.
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_FALSE(*missing);
}

// Links are shown on POSIX: mingw-w64's std::filesystem makes none (it answers "Function not
// implemented"), and Wine would follow a Unix link whatever the flags say.
TEST(ReadSettingsFileTest, FollowsALinkToARegularFile) {
  if (onWindows()) GTEST_SKIP() << "links are shown on POSIX";
  qm::testing::TempDir dir;
  dir.write("target", "A=1\n");
  std::error_code failed;
  std::filesystem::create_symlink(dir.join("target"), dir.join("link"), failed);
  // Where the system refuses to make links, the test is reported as unavailable instead of failing
  // over something it does not test.
  if (failed) {
    QM_UNAVAILABLE("no link can be made here: " << failed.message());
  }
  Result<std::optional<std::string>> got = readSettingsFile(dir.join("link"));
  ASSERT_TRUE(got) << got.error().message();
  // The demand for a regular file applies to what the link leads to, not to the link itself.
  EXPECT_EQ(*got, "A=1\n");
}

TEST(CreateTemporaryTest, NeverOpensWhatIsThere) {
  qm::testing::TempDir dir;
  dir.write("taken", "someone's data");
  ASSERT_FALSE(createDirectories(dir.join("folder"), 0755));
  // A file and a folder in the way must give the same error kind, so a caller can tell a taken
  // name from other failures without looking at what took it.
  for (const char* name : {"taken", "folder"}) {
    Result<File> f = File::createTemporary(dir.join(name));
    ASSERT_FALSE(f) << name;
    EXPECT_EQ(f.error().kind(), ErrorKind::kAlreadyExists) << name << ": " << f.error().message();
  }
  EXPECT_EQ(readFile(dir.join("taken")).value_or(""), "someone's data");
  Result<File> fresh = File::createTemporary(dir.join("fresh"));
  ASSERT_TRUE(fresh) << fresh.error().message();
  ASSERT_FALSE(fresh->write("abc", 3));
  char buf[4] = {};
  // The handle reads as well as writes; 4 bytes are asked for and the 3 that exist are returned.
  EXPECT_EQ(fresh->readAt(0, buf, sizeof buf), 3u);
  if (!onWindows()) {
    // Nobody but this user may open it, whatever the umask allows.
    const auto perms = std::filesystem::status(dir.join("fresh")).permissions();
    // Masks out the owner's bits and requires that no group or other bit is left.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
  }
}

TEST(CreateTemporaryTest, OnWindowsNobodyElseWritesRenamesOrDeletesItWhileOpen) {
  if (!onWindows()) GTEST_SKIP() << "share modes are a Windows matter";
  qm::testing::TempDir dir;
  const std::string path = dir.join("archive.zip");
  dir.write("other", "other bytes");
  {
    Result<File> f = File::createTemporary(path);
    ASSERT_TRUE(f) << f.error().message();
    ASSERT_FALSE(f->write("verified", 8));
    // Each of these calls must be refused while `f` is open. A false Result and a true Error both
    // mean failure, hence the mix of EXPECT_FALSE and EXPECT_TRUE.
    EXPECT_FALSE(File::create(path, 0644));
    EXPECT_TRUE(removeFile(path));
    EXPECT_TRUE(renamePath(path, dir.join("moved")));
    // Moving another file over the name would swap the content without ever opening the held file,
    // so this has to be refused as well.
    EXPECT_TRUE(renamePath(dir.join("other"), path));
    // Reading is still open to others.
    EXPECT_EQ(readFile(path).value_or(""), "verified");
  }
  // With the handle gone the removal works, which shows that the open file caused the refusals
  // above.
  EXPECT_FALSE(removeFile(path));
}

TEST(DuplicateTest, ReadsTheOpenFileWhateverItsNameLeadsToNow) {
  qm::testing::TempDir dir;
  const std::string path = dir.join("archive.zip");
  Result<File> original = File::createTemporary(path);
  ASSERT_TRUE(original) << original.error().message();
  ASSERT_FALSE(original->write("verified", 8));
  // Where the platform lets the name go while the file is open, another file takes it; the
  // duplicate still reads the file that was written, also once the original is closed.
  if (!removeFile(path)) dir.write("archive.zip", "replaced");
  Result<File> copy = original->duplicate();
  // The duplicate is taken after the name may have changed hands, so it has to come from the open
  // handle: opening the path again would read "replaced".
  ASSERT_TRUE(copy) << copy.error().message();
  // Closed before the read, so the duplicate must not depend on the handle it was made from.
  ASSERT_FALSE(original->close());
  char buf[16] = {};
  Result<std::size_t> n = copy->readAt(0, buf, sizeof buf);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(std::string(buf, *n), "verified");
}

TEST(RemoveAbandonedTest, TakesOnlyThisUsersPlainFilesThatNobodyHolds) {
  qm::testing::TempDir dir;
  dir.write("plain", "left by a crash");
  ASSERT_FALSE(createDirectories(dir.join("folder"), 0755));
  Result<File> held = File::createTemporary(dir.join("held"));
  ASSERT_TRUE(held) << held.error().message();
  Result<File> released = File::createTemporary(dir.join("released"));
  ASSERT_TRUE(released) << released.error().message();
  // Closing ends the hold, although the File object lives on until the end of the test. That is
  // the only difference between "released" and "held".
  ASSERT_FALSE(released->close());

  // True means that the file was removed. The calls below that return false must leave their
  // target as it was; a missing file gives false too, since nothing was removed.
  EXPECT_TRUE(removeAbandoned(dir.join("plain")));
  EXPECT_TRUE(removeAbandoned(dir.join("released")));
  EXPECT_FALSE(removeAbandoned(dir.join("held")));
  EXPECT_FALSE(removeAbandoned(dir.join("folder")));
  EXPECT_FALSE(removeAbandoned(dir.join("absent")));
  for (const char* gone : {"plain", "released"}) {
    EXPECT_EQ(statPath(dir.join(gone)).kind(), ErrorKind::kNotExist) << gone;
  }
  EXPECT_FALSE(statPath(dir.join("held")));
  EXPECT_TRUE(isDirectory(dir.join("folder")));
  // A duplicate keeps the file held after the first handle closes.
  Result<File> copy = held->duplicate();
  ASSERT_TRUE(copy);
  ASSERT_FALSE(held->close());
  EXPECT_FALSE(removeAbandoned(dir.join("held")));
  ASSERT_FALSE(copy->close());
  // The hold ends with the last handle on the file: it outlived the first close and is gone after
  // the second.
  EXPECT_TRUE(removeAbandoned(dir.join("held")));
}

TEST(RemoveAbandonedTest, LeavesALinkAndWhatItLeadsTo) {
  if (onWindows()) GTEST_SKIP() << "links are shown on POSIX";
  qm::testing::TempDir dir;
  dir.write("victim", "someone else's data");
  std::error_code failed;
  std::filesystem::create_symlink(dir.join("victim"), dir.join("link"), failed);
  if (failed) {
    QM_UNAVAILABLE("no link can be made here: " << failed.message());
  }
  // The link is this user's own and nobody holds it, yet it is refused because it is not a plain
  // file.
  EXPECT_FALSE(removeAbandoned(dir.join("link")));
  // is_symlink() looks at the link and does not follow it, so a removed link would fail here even
  // with its target intact.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.join("link")));
  EXPECT_EQ(readFile(dir.join("victim")).value_or(""), "someone else's data");
}

TEST(ListDirectoryTest, NamesEveryEntryOnce) {
  qm::testing::TempDir dir;
  dir.write("a", "");
  dir.write("sub/b", "");
  Result<std::vector<std::string>> names = listDirectory(dir.path());
  ASSERT_TRUE(names) << names.error().message();
  // The order of a directory listing is not fixed, so the names are sorted before they are
  // compared.
  std::sort(names->begin(), names->end());
  // The exact match also rules out "." and "..", and shows that the listing stays on one level:
  // "sub" is named, the file inside it is not.
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "sub"}));
  EXPECT_EQ(listDirectory(dir.join("absent")).error().kind(), ErrorKind::kNotExist);
}

TEST(RenamePathTest, MovesFoldersAndRefusesMissingSources) {
  qm::testing::TempDir dir;
  dir.write("staging/inner/file", "content");
  ASSERT_FALSE(renamePath(dir.join("staging"), dir.join("node")));
  Result<std::string> moved = readFile(dir.join("node/inner/file"));
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(*moved, "content");
  // The first rename took "staging" away, so the same source is now missing.
  EXPECT_EQ(renamePath(dir.join("staging"), dir.join("other")).kind(), ErrorKind::kNotExist);
}

TEST(FileLockTest, LocksAndReleases) {
  qm::testing::TempDir dir;
  std::string path = dir.join(".lock");
  {
    Result<FileLock> lock = FileLock::acquire(path);
    ASSERT_TRUE(lock) << lock.error().message();
  }
  // Released with the object: taking it again does not wait.
  Result<FileLock> again = FileLock::acquire(path);
  ASSERT_TRUE(again) << again.error().message();
  // Nothing in this test wrote the file: acquire() makes it where it is missing.
  EXPECT_FALSE(statPath(path));
}

TEST(FileLockTest, TryAcquireDoesNotWaitForAnotherHolder) {
  qm::testing::TempDir dir;
  std::string path = dir.join(".lock");
  Result<FileLock> held = FileLock::acquire(path);
  ASSERT_TRUE(held) << held.error().message();
  // There are three outcomes: an error, an empty optional when someone else has the lock, and an
  // optional with the lock. The lock also shuts out a second attempt from the same process, which
  // is what lets one test play both sides.
  Result<std::optional<FileLock>> busy = FileLock::tryAcquire(path);
  ASSERT_TRUE(busy) << busy.error().message();
  EXPECT_FALSE(busy->has_value());
  *held = FileLock();
  // Assigning an empty FileLock over the held one has given the lock up, so this attempt gets it.
  Result<std::optional<FileLock>> free = FileLock::tryAcquire(path);
  ASSERT_TRUE(free) << free.error().message();
  EXPECT_TRUE(free->has_value());
  // Now this one holds it.
  Result<std::optional<FileLock>> again = FileLock::tryAcquire(path);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_FALSE(again->has_value());
}

// A lock past the text leaves what its holder wrote readable to others while it is held: on
// Windows a locked byte refuses every other handle's read of it.
TEST(FileLockTest, AHolderRewritesTextThatOthersReadWhileItHoldsTheLock) {
  qm::testing::TempDir dir;
  std::string path = dir.join(".record");
  dir.write(".record", "a longer text left by an earlier holder\n");
  Result<std::optional<FileLock>> held = FileLock::tryAcquire(path, FileLock::Range::kPastText);
  ASSERT_TRUE(held) << held.error().message();
  ASSERT_TRUE(held->has_value());
  // Six bytes take the place of 40: a rewrite that did not cut the file would leave the end of the
  // old text behind them.
  ASSERT_FALSE((*held)->rewrite("short\n")) << path;
  Result<std::string> read = readFile(path);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "short\n");
  // Holders that lock past the text still shut each other out. The lock must also survive another
  // handle being opened and closed on the same file, as readFile() has just done.
  Result<std::optional<FileLock>> busy = FileLock::tryAcquire(path, FileLock::Range::kPastText);
  ASSERT_TRUE(busy) << busy.error().message();
  EXPECT_FALSE(busy->has_value());
  // Rewriting with nothing clears the text while the lock stays held.
  ASSERT_FALSE((*held)->rewrite(""));
  read = readFile(path);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "");
}

// The two ways a lock is taken, each refusing what is not this user's own in the same way.
struct LockCall {
  const char* label;
  Result<std::optional<FileLock>> (*take)(const std::string& path);
};

// Both entries share one signature so that the tests can loop over them. acquire() has no "busy"
// outcome, so its lock is wrapped in an optional that is always filled, and its error is passed on
// as it is.
const LockCall kLockCalls[] = {
    {"acquire",
     [](const std::string& path) -> Result<std::optional<FileLock>> {
       Result<FileLock> lock = FileLock::acquire(path);
       if (!lock) return fail(lock.error());
       return std::optional<FileLock>(std::move(*lock));
     }},
    {"tryAcquire past the text",
     [](const std::string& path) {
       return FileLock::tryAcquire(path, FileLock::Range::kPastText);
     }},
};

// The suite's set-up makes a file of another user's where it runs as root; under Wine that
// user's files have another owner SID.
TEST(FileLockTest, RefusesAnotherUsersFileUnlockedAndUnchanged) {
  const std::optional<std::string> foreign = getEnv("QM_FOREIGN_FILE");
  if (!foreign) {
    QM_UNAVAILABLE(
        "QM_FOREIGN_FILE names no file of another user's (the suite's set-up makes "
        "one when it runs as root)");
  }
  Result<std::string> before = readFile(*foreign);
  ASSERT_TRUE(before) << before.error().message();
  for (const LockCall& call : kLockCalls) {
    Result<std::optional<FileLock>> lock = call.take(*foreign);
    ASSERT_FALSE(lock) << call.label;
    const std::string& message = lock.error().message();
    // On POSIX the file has to belong to the account "nobody". On Windows the expected name is
    // left empty, so the two checks below accept whatever owner text stands between them.
    const std::string owner = onWindows() ? "" : "nobody";
    EXPECT_TRUE(message.starts_with("lock " + *foreign + ": belongs to " + owner)) << message;
    EXPECT_TRUE(message.ends_with(", not to this user")) << message;
    // The error carries advice for the user apart from its message.
    EXPECT_FALSE(lock.error().advice().empty()) << call.label;
    EXPECT_EQ(readFile(*foreign).value_or(""), *before) << call.label;
  }
}

TEST(FileLockTest, RefusesAFileWithASecondName) {
  qm::testing::TempDir dir;
  dir.write("lock", "");
  std::error_code failed;
  // A hard link gives one file two names, and text written through the lock would then change
  // under the other name as well. The refusal applies although the file is this user's own and
  // unlocked.
  std::filesystem::create_hard_link(dir.join("lock"), dir.join("second name"), failed);
  if (failed) {
    QM_UNAVAILABLE("no hard link can be made here: " + failed.message());
  }
  for (const LockCall& call : kLockCalls) {
    Result<std::optional<FileLock>> lock = call.take(dir.join("lock"));
    ASSERT_FALSE(lock) << call.label;
    EXPECT_EQ(lock.error().message(),
              "lock " + dir.join("lock") + ": is not a plain file with a single name");
  }
}

// The access list that keeps a new lock file to its owner on Windows is read back in
// win32/filesystem_test.cpp.
TEST(FileLockTest, OnPosixOnlyTheOwnerMayOpenTheLockFile) {
  if (onWindows()) GTEST_SKIP() << "modes are a POSIX matter";
  using std::filesystem::perms;
  qm::testing::TempDir dir;
  dir.write("earlier", "left by a launcher that made it 0644");
  // Set explicitly, because the mode that a newly written file gets depends on the umask.
  std::filesystem::permissions(dir.join("earlier"), perms::owner_read | perms::owner_write |
                                                        perms::group_read | perms::others_read);
  for (const LockCall& call : kLockCalls) {
    // Each way of locking meets both a missing file and one left with wider permissions, under a
    // path of its own, such as "earlier-acquire".
    for (const char* name : {"new", "earlier"}) {
      const std::string path = dir.join(std::string(name) + "-" + call.label);
      if (std::string_view(name) == "earlier") {
        // The copy takes the permissions of its source along, so the lock call finds a file of
        // mode 0644 and has to narrow it.
        std::filesystem::copy_file(dir.join("earlier"), path);
      }
      Result<std::optional<FileLock>> lock = call.take(path);
      ASSERT_TRUE(lock) << lock.error().message();
      EXPECT_TRUE(lock->has_value()) << path;
      // Checked while the lock is held. The result must be exactly 0600, for a new file and for an
      // old one.
      EXPECT_EQ(std::filesystem::status(path).permissions() & perms::all,
                perms::owner_read | perms::owner_write)
          << path;
    }
  }
}

TEST(TempDirectoryTest, HasNoTrailingSeparator) {
  std::string tmp = tempDirectory();
  ASSERT_FALSE(tmp.empty());
  EXPECT_TRUE(isDirectory(tmp)) << tmp;
  // A drive root such as "C:\" is three characters long and needs its separator, so paths that
  // short are not checked.
  if (tmp.size() > 3) {
    EXPECT_NE(tmp.back(), '\\');
    EXPECT_NE(tmp.back(), '/');
  }
}

}  // namespace
}  // namespace qm::platform
