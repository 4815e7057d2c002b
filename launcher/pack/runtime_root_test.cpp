// Finding the runtime's folder in an archive's names: the shapes runtimes ship in, and the
// archives that must be refused with what they hold.
#include "launcher/pack/runtime_root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qm::pack {
namespace {

using ::testing::HasSubstr;

// Runs findRuntimeRoot on listings written out by hand, so no archive is opened. This helper turns
// plain names into entries and takes a trailing slash as the mark of a folder. One table holds
// listings that must give a folder, a runtime and an executable; the other holds listings that
// must be refused, with pieces of the message expected.
std::vector<ListedName> listing(std::initializer_list<const char*> names) {
  std::vector<ListedName> out;
  for (const char* n : names) {
    const std::string name = n;
    out.push_back({name, name.ends_with('/')});
  }
  return out;
}

TEST(RuntimeRootTest, FindsTheFolderThatHoldsTheExecutable) {
  const struct {
    const char* what;
    std::vector<ListedName> names;
    // When absent, the executables of both runtimes are looked for.
    std::optional<Runtime> wanted;
    std::string prefix;
    Runtime runtime;
    std::string executable;
  } cases[] = {
      {"node.exe at the root", listing({"LICENSE", "node.exe", "node_modules/npm/x.js"}),
       std::nullopt, "", kNodeRuntime, "node.exe"},
      {"bin/node at the root", listing({"bin/", "bin/node", "lib/x"}), kNodeRuntime, "",
       kNodeRuntime, "bin/node"},
      {"Node.js's own Windows zip",
       listing({"node-v20.20.2-win-x64/", "node-v20.20.2-win-x64/node.exe",
                "node-v20.20.2-win-x64/node_modules/npm/bin/npm-cli.js"}),
       std::nullopt, "node-v20.20.2-win-x64/", kNodeRuntime, "node.exe"},
      {"a top folder without its own entry",
       listing({"python-3.12/bin/python3", "python-3.12/lib/os.py"}), std::nullopt, "python-3.12/",
       kPythonRuntime, "bin/python3"},
      {"python.exe beside Scripts/", listing({"python.exe", "Scripts/pip.cmd"}), kPythonRuntime, "",
       kPythonRuntime, "python.exe"},
  };
  // For the Windows zip, the name ending in "/node.exe" leaves the prefix
  // "node-v20.20.2-win-x64/". Its only slash is its last character, so it counts as a top folder,
  // and no other top name stands beside it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result<RuntimeRoot> root = findRuntimeRoot(c.names, c.wanted, "x.zip");
    ASSERT_TRUE(root) << root.error().message();
    EXPECT_EQ(root->prefix, c.prefix);
    EXPECT_EQ(root->runtime, c.runtime);
    EXPECT_EQ(root->executable, c.executable);
  }
}

TEST(RuntimeRootTest, RefusesWithWhatTheArchiveHolds) {
  const struct {
    const char* what;
    std::vector<ListedName> names;
    std::optional<Runtime> wanted;
    // Pieces that must each appear somewhere in the message. Lists in it come from a sorted set,
    // so "README" precedes "lib/" and "old/" precedes "the root", whatever the order of the
    // listing.
    std::vector<std::string> said;
  } cases[] = {
      {"no executable",
       listing({"README", "lib/x.js"}),
       std::nullopt,
       {"x.zip holds no node.exe, bin/node, python.exe or bin/python3", "it holds README, lib/"}},
      {"the executable two folders down",
       listing({"a/b/node.exe", "a/b/x"}),
       kNodeRuntime,
       {"holds no node.exe or bin/node", "it holds a/", "found deeper: a/b/node.exe"}},
      {"the other runtime's executable",
       listing({"node.exe"}),
       kPythonRuntime,
       {"holds no python.exe or bin/python3", "it holds node.exe"}},
      {"a folder named like the executable",
       listing({"node.exe/", "node.exe/x"}),
       kNodeRuntime,
       {"holds no node.exe"}},
      {"two top folders",
       listing({"a/node.exe", "b/bin/node"}),
       std::nullopt,
       {"more than one runtime folder: a/, b/"}},
      {"the root and a folder",
       listing({"node.exe", "old/node.exe"}),
       kNodeRuntime,
       {"more than one runtime folder: old/, the root"}},
      {"a folder with something beside it",
       listing({"node-v20/node.exe", "README.txt", "extra/"}),
       std::nullopt,
       {"holds node.exe in node-v20/, and beside that folder README.txt, extra/"}},
      {"an empty archive", {}, std::nullopt, {"it holds nothing"}},
  };
  // In "a/b/node.exe" the prefix "a/b/" has a slash before its last one, so the name is reported
  // as deeper and is no candidate. An entry "node.exe/" is skipped as a folder, and "node.exe/x"
  // does not end in the executable's name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result<RuntimeRoot> root = findRuntimeRoot(c.names, c.wanted, "x.zip");
    ASSERT_FALSE(root) << root->prefix;
    for (const std::string& s : c.said) EXPECT_THAT(root.error().message(), HasSubstr(s));
  }
}

TEST(RuntimeRootTest, LongListingsAreCut) {
  std::vector<ListedName> names;
  // Names without a slash are each a top name of their own. Counting from 100 keeps them equally
  // long, so sorted order is number order: f100 to f107 are the eight shown, and 20 - 8 = 12
  // remain.
  for (int i = 0; i < 20; ++i) names.push_back({"f" + std::to_string(100 + i), false});
  Result<RuntimeRoot> root = findRuntimeRoot(names, kNodeRuntime, "x.zip");
  ASSERT_FALSE(root);
  EXPECT_THAT(root.error().message(), HasSubstr("f107 and 12 more"));
}

}  // namespace
}  // namespace qm::pack
