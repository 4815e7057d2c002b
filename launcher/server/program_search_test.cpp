// Tests of the program search, by the rules of both platforms.
#include "launcher/server/program_search.h"

#include <gtest/gtest.h>

#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"
#include "launcher/testing/temp_dir.h"

namespace qm {
namespace {

using Strings = std::vector<std::string>;

// One `PATHEXT` value and the list it must give. An unset variable is std::nullopt, which is kept
// apart from a variable set to "".
struct PathExtCase {
  const char* name;
  std::optional<std::string> pathext;
  Strings out;
};

class PathExtensionsTest : public ::testing::TestWithParam<PathExtCase> {};

TEST_P(PathExtensionsTest, Parses) {
  EXPECT_EQ(pathExtensions(GetParam().pathext), GetParam().out);
}

// The fallback of pathExtensions, used as an expected result here and as the extensions of the
// search cases below.
const Strings kDefault = {".com", ".exe", ".bat", ".cmd"};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. "DotAdded" covers the trimming too: "exe; .cmd " has a blank on both sides of
// its second entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathExtensionsTest,
    ::testing::Values(PathExtCase{"Unset", std::nullopt, kDefault},
                      PathExtCase{"Empty", "", kDefault},
                      PathExtCase{"OnlySeparators", ";;", kDefault},
                      PathExtCase{"LowerCasedInOrder", ".EXE;.Bat", {".exe", ".bat"}},
                      PathExtCase{"EmptyEntriesDropped", ";.py;;.JS;", {".py", ".js"}},
                      PathExtCase{"DotAdded", "exe; .cmd ", {".exe", ".cmd"}}),
    [](const ::testing::TestParamInfo<PathExtCase>& p) { return std::string(p.param.name); });

// Files are made under the folders "a", "b" and "cwd" of a fresh temporary folder; "cwd" plays
// the working directory. A name ending in "/" is made as a folder.
struct SearchCase {
  const char* name;
  // Paths relative to the temporary folder.
  Strings files;
  // The entries of the search path, in order. An empty string stays an empty entry instead of
  // naming the temporary folder.
  Strings pathFolders;
  Strings extensions;
  std::string program;
  // The expected file, relative to the temporary folder; std::nullopt when findProgram must fail,
  // be it for no match or for a refused one.
  std::optional<std::string> found;
};

class FindProgramTest : public ::testing::TestWithParam<SearchCase> {};

// Builds the files of one case, turns its folders into a real search path for the platform the
// test runs on, and compares the outcome of findProgram.
TEST_P(FindProgramTest, Finds) {
  const SearchCase& c = GetParam();
  qm::testing::TempDir dir;
  for (const char* folder : {"a", "b", "cwd"}) {
    // The call returns an error that is true when set, so ASSERT_FALSE asks for success.
    ASSERT_FALSE(platform::createDirectories(dir.join(folder), 0755));
  }
  for (const std::string& f : c.files) {
    if (f.ends_with('/')) {
      // The folder gets the same 0755 as the files, so on POSIX its permission bits alone do not
      // tell it from a program.
      ASSERT_FALSE(platform::createDirectories(dir.join(f), 0755));
      continue;
    }
    // The execute bits in 0755 make the file count as a program on POSIX. It can stay empty
    // because the search never runs it.
    Result<platform::File> file = platform::File::create(dir.join(f), 0755);
    ASSERT_TRUE(file) << file.error().message();
  }
  ProgramSearch search;
  for (std::size_t i = 0; i < c.pathFolders.size(); ++i) {
    // The separator goes before each entry but the first, even an empty one. With ":" the folders
    // {"", "b", ""} give ":<b>:", which has an empty entry at both ends.
    if (i > 0) search.path += platform::pathListSeparator();
    if (!c.pathFolders[i].empty()) search.path += dir.join(c.pathFolders[i]);
  }
  search.separator = platform::pathListSeparator();
  search.style = platform::pathStyle();
  search.extensions = c.extensions;
  // Set in place of the default ".", so the result does not depend on where the tests are started.
  search.workingDirectory = dir.join("cwd");

  Result<std::string> got = findProgram(c.program, search);
  if (c.found) {
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, dir.join(*c.found));
  } else {
    EXPECT_FALSE(got) << *got;
  }
}

// In "FolderOrderBeforeExtensionOrder" the file "a/tool.bat" wins although ".com" comes before
// ".bat", since all the names are tried in one folder before the next folder. In
// "WorkingDirectoryWithExtensionRefused" the search does find "a/tool.exe", but "cwd/tool.bat" is
// another file, so the whole search fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindProgramTest,
    ::testing::Values(
        SearchCase{"FirstFolderWins", {"a/tool", "b/tool"}, {"a", "b"}, {}, "tool", "a/tool"},
        SearchCase{"LaterFolder", {"b/tool"}, {"a", "b"}, {}, "tool", "b/tool"},
        SearchCase{"NotFound", {"b/other"}, {"a", "b"}, {}, "tool", std::nullopt},
        SearchCase{"EmptyEntriesSkipped", {"b/tool"}, {"", "b", ""}, {}, "tool", "b/tool"},
        SearchCase{"FolderIsNoProgram", {"a/tool/", "b/tool"}, {"a", "b"}, {}, "tool", "b/tool"},
        SearchCase{
            "NoExtensionsNameOnly", {"a/tool.exe", "b/tool"}, {"a", "b"}, {}, "tool", "b/tool"},
        SearchCase{"ExtensionsInTheirOrder",
                   {"a/tool.cmd", "a/tool.exe"},
                   {"a"},
                   kDefault,
                   "tool",
                   "a/tool.exe"},
        SearchCase{"FolderOrderBeforeExtensionOrder",
                   {"a/tool.bat", "b/tool.com"},
                   {"a", "b"},
                   kDefault,
                   "tool",
                   "a/tool.bat"},
        SearchCase{"BareNameNeedsAnExtension",
                   {"a/tool", "b/tool.cmd"},
                   {"a", "b"},
                   kDefault,
                   "tool",
                   "b/tool.cmd"},
        SearchCase{"ListedExtensionTriedAsGiven",
                   {"a/tool.EXE"},
                   {"a"},
                   kDefault,
                   "tool.EXE",
                   "a/tool.EXE"},
        SearchCase{"UnlistedExtensionGetsOneAppended",
                   {"a/tool.txt", "b/tool.txt.exe"},
                   {"a", "b"},
                   kDefault,
                   "tool.txt",
                   "b/tool.txt.exe"},
        SearchCase{"WorkingDirectoryMatchRefused",
                   {"cwd/tool", "b/tool"},
                   {"b"},
                   {},
                   "tool",
                   std::nullopt},
        SearchCase{
            "WorkingDirectoryMatchAloneRefused", {"cwd/tool"}, {"a"}, {}, "tool", std::nullopt},
        SearchCase{"WorkingDirectoryWithExtensionRefused",
                   {"cwd/tool.bat", "a/tool.exe"},
                   {"a"},
                   kDefault,
                   "tool",
                   std::nullopt},
        SearchCase{"WorkingDirectoryOnPathIsTheSameFile",
                   {"cwd/tool", "b/tool"},
                   {"cwd", "b"},
                   {},
                   "tool",
                   "cwd/tool"},
        SearchCase{"WorkingDirectoryFolderIsNoMatch",
                   {"cwd/tool/", "b/tool"},
                   {"b"},
                   {},
                   "tool",
                   "b/tool"}),
    [](const ::testing::TestParamInfo<SearchCase>& p) { return std::string(p.param.name); });

TEST(FindProgramTest, PosixNeedsAnExecutePermission) {
  if (platform::pathStyle() != PathStyle::kPosix) GTEST_SKIP() << "any file can be run on Windows";
  qm::testing::TempDir dir;
  // "a" comes first on the path, so a search that only asked whether the file exists would return
  // this one.
  dir.write("a/tool", "");
  ASSERT_FALSE(platform::createDirectories(dir.join("b"), 0755));
  Result<platform::File> exe = platform::File::create(dir.join("b/tool"), 0755);
  ASSERT_TRUE(exe);
  ProgramSearch search;
  // The separator and the style keep their defaults, ":" and kPosix, which is why the path can be
  // joined with a literal ":".
  search.path = dir.join("a") + ":" + dir.join("b");
  search.workingDirectory = dir.join("a");
  // The file in the working directory is no program either, so it does not block the search.
  Result<std::string> got = findProgram("tool", search);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, dir.join("b/tool"));
}

}  // namespace
}  // namespace qm
