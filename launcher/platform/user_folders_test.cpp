// Tests of the user folders' rules: the XDG user-dirs.dirs file and the Downloads folder it
// gives a POSIX user, and where that file is.
#include "launcher/platform/user_folders.h"

#include <gtest/gtest.h>

namespace qm::platform {
namespace {

// Checks the text and path rules behind the Downloads folder, with strings standing for the file
// and the environment so that the machine's own settings play no part. A table feeds
// downloadDirFromUserDirs with the home folder /home/u and compares the path it gives, or nothing.
// The other tests cover where the user-dirs.dirs file is looked for, and how its answer, the
// default folder and a missing home folder rank.
struct UserDirsCase {
  const char* name;
  const char* text;
  std::optional<std::string> expected;
};

void PrintTo(const UserDirsCase& c, std::ostream* os) { *os << c.name; }

class DownloadDirFromUserDirsTest : public ::testing::TestWithParam<UserDirsCase> {};

TEST_P(DownloadDirFromUserDirsTest, ReadsTheFormsTheFileAllows) {
  const UserDirsCase& c = GetParam();
  EXPECT_EQ(downloadDirFromUserDirs(c.text, "/home/u"), c.expected);
}

// In EscapedCharacters the file's text is $HOME/a\"b\\c\$d once the C++ escapes are undone; each
// backslash yields the character after it, which leaves a"b\c$d under the home folder.
// OtherVariable gives nothing because $HOME must end the value or be followed by a slash, and
// LongerKey because an S stands where the = must follow the key.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadDirFromUserDirsTest,
    ::testing::Values(
        UserDirsCase{"UnderHome",
                     "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                     "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
                     "/home/u/Téléchargements"},
        UserDirsCase{"Absolute", "XDG_DOWNLOAD_DIR=\"/data/dl\"", "/data/dl"},
        UserDirsCase{"HomeItself", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/u"},
        UserDirsCase{"BlanksAroundAndCrLf", "  XDG_DOWNLOAD_DIR=\"$HOME/D l\"  \r\n",
                     "/home/u/D l"},
        UserDirsCase{"EscapedCharacters", "XDG_DOWNLOAD_DIR=\"$HOME/a\\\"b\\\\c\\$d\"",
                     "/home/u/a\"b\\c$d"},
        UserDirsCase{"LastLineWins", "XDG_DOWNLOAD_DIR=\"/one\"\nXDG_DOWNLOAD_DIR=\"/two\"\n",
                     "/two"},
        UserDirsCase{"LaterBadLineKeepsTheGoodOne",
                     "XDG_DOWNLOAD_DIR=\"/one\"\nXDG_DOWNLOAD_DIR=\"relative\"\n", "/one"},
        UserDirsCase{"Relative", "XDG_DOWNLOAD_DIR=\"Downloads\"", std::nullopt},
        UserDirsCase{"OtherVariable", "XDG_DOWNLOAD_DIR=\"$HOMER/x\"", std::nullopt},
        UserDirsCase{"Unquoted", "XDG_DOWNLOAD_DIR=$HOME/Downloads", std::nullopt},
        UserDirsCase{"Unterminated", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads", std::nullopt},
        UserDirsCase{"TextAfterTheQuotes", "XDG_DOWNLOAD_DIR=\"/a\" /b", std::nullopt},
        UserDirsCase{"CommentedOut", "# XDG_DOWNLOAD_DIR=\"/a\"", std::nullopt},
        UserDirsCase{"LongerKey", "XDG_DOWNLOAD_DIRS=\"/a\"", std::nullopt},
        UserDirsCase{"OtherKeysOnly", "XDG_MUSIC_DIR=\"$HOME/Music\"", std::nullopt},
        UserDirsCase{"Empty", "", std::nullopt}),
    [](const ::testing::TestParamInfo<UserDirsCase>& p) { return std::string(p.param.name); });

TEST(UserDirsFileTest, IsUnderAnAbsoluteConfigFolderOnly) {
  EXPECT_EQ(userDirsFile("/home/u", "/etc/u"), "/etc/u/user-dirs.dirs");
  // None of these starts with a slash, so each counts as unset; a tilde is not expanded.
  for (const char* notAbsolute : {"", "config", "./config", "~/config"}) {
    EXPECT_EQ(userDirsFile("/home/u", notAbsolute), "/home/u/.config/user-dirs.dirs")
        << notAbsolute;
  }
}

TEST(PosixDownloadsFolderTest, TakesTheFileOverTheDefault) {
  EXPECT_EQ(posixDownloadsFolder("/home/u", "XDG_DOWNLOAD_DIR=\"/dl\"\n"), "/dl");
}

TEST(PosixDownloadsFolderTest, FallsBackToDownloadsInTheHomeFolder) {
  EXPECT_EQ(posixDownloadsFolder("/home/u", std::nullopt), "/home/u/Downloads");
  // The slash that ends the home folder is not doubled, and a file without the download key counts
  // like no file.
  EXPECT_EQ(posixDownloadsFolder("/home/u/", "XDG_MUSIC_DIR=\"/m\"\n"), "/home/u/Downloads");
}

TEST(PosixDownloadsFolderTest, NoneWithoutAHomeFolder) {
  // The empty home folder is checked first, so even an absolute path in the file is not used.
  EXPECT_EQ(posixDownloadsFolder("", "XDG_DOWNLOAD_DIR=\"/dl\"\n"), std::nullopt);
}

}  // namespace
}  // namespace qm::platform
