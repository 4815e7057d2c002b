// Tests of provisioning: what is downloaded, the install lock, the manifest's checks.
#include "launcher/provision/bootstrap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "launcher/platform/filesystem.h"
#include "launcher/testing/temp_dir.h"

namespace qm::provision {
namespace {

// Runs the provisioning in a temporary install directory with fake downloaders that only create
// the target folder, so no archive is fetched. Most tests go through the fixture's run(), which
// records the calls and hands back just the error; the test of the lock's handover calls
// bootstrapRuntime itself. An Error is true when something failed, so EXPECT_FALSE(run()) expects
// success and EXPECT_TRUE(statPath(path)) expects that nothing is there.
struct Call {
  std::string name, folder, url, sha;
};

// GoogleTest builds a new fixture for each test, so the directory, the recorded calls and the
// count of waits start out empty.
class BootstrapRuntimeTest : public ::testing::Test {
 protected:
  // Records each call; creates the folder like a successful download, or fails for `failFor`.
  Error run(std::string failFor = "") {
    Result<std::optional<platform::FileLock>> lock = bootstrapRuntime(
        InstallLayout::at(dir.path()),
        [this, failFor](const std::string& name, const std::string& folder, const std::string& url,
                        const std::string& sha) {
          // Recorded before the failure is decided, so a failed download counts as a call too.
          calls.push_back({name, folder, url, sha});
          if (name == failFor) return Error::make("failed to download " + name + ": boom");
          return platform::createDirectories(folder, 0755);
        },
        [this] {
          ++announcedWaits;
          if (onAnnouncedWait) onAnnouncedWait();
        });
    // The lock is local to run() and is released on return, which lets a test call run() again.
    return lock ? Error() : lock.error();
  }

  std::string lockPath() const { return InstallLayout::at(dir.path()).installLock; }

  qm::testing::TempDir dir;
  std::vector<Call> calls;
  int announcedWaits = 0;
  // Runs on the thread that called run(), before that thread blocks on the lock.
  std::function<void()> onAnnouncedWait;
};

constexpr const char* kBoth = R"({"version": "1",
  "node": {"url": "http://h/node.zip", "sha256": "aa"},
  "python": {"url": "http://h/py.zip", "sha256": "bb"}})";

TEST_F(BootstrapRuntimeTest, NoManifestDoesNothing) {
  EXPECT_FALSE(run());
  EXPECT_TRUE(calls.empty());
  // The missing manifest ends the run before the lock is tried, so no lock file appears.
  EXPECT_TRUE(platform::statPath(lockPath()));
}

TEST_F(BootstrapRuntimeTest, ProvisionsMissingRuntimesInOrder) {
  dir.write("manifest.json", kBoth);
  ASSERT_FALSE(run());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "Node.js");
  EXPECT_EQ(calls[0].folder, dir.join("node"));
  EXPECT_EQ(calls[0].url, "http://h/node.zip");
  EXPECT_EQ(calls[0].sha, "aa");
  EXPECT_EQ(calls[1].name, "Python");
  EXPECT_EQ(calls[1].folder, dir.join("python"));
  // Both folders now exist: the next start downloads nothing and takes no lock.
  calls.clear();
  // Removed so that the last check can tell: a lock file back at this path would mean that the
  // second start had taken the lock.
  ASSERT_FALSE(platform::removeFile(lockPath()));
  ASSERT_FALSE(run());
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(platform::statPath(lockPath()));
}

TEST_F(BootstrapRuntimeTest, AnythingNamedLikeTheFolderCountsAsInstalled) {
  dir.write("manifest.json", kBoth);
  dir.write("node", "a file, not a folder");
  ASSERT_FALSE(platform::createDirectories(dir.join("python"), 0755));
  ASSERT_FALSE(run());
  EXPECT_TRUE(calls.empty());
}

TEST_F(BootstrapRuntimeTest, SkipsAbsentNullAndUrlLessEntries) {
  // The URL alone decides: node has no entry at all, and python has a checksum but nothing to
  // fetch.
  dir.write("manifest.json", R"({"node": null, "python": {"sha256": "bb"}})");
  ASSERT_FALSE(run());
  EXPECT_TRUE(calls.empty());
  dir.write("manifest.json", R"({"python": {"url": "http://h/py.zip"}})");
  ASSERT_FALSE(run());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "Python");
  EXPECT_EQ(calls[0].sha, "");
}

TEST_F(BootstrapRuntimeTest, FirstFailureStopsTheWalkUnchanged) {
  dir.write("manifest.json", kBoth);
  // Node.js comes first in the order, so its failure also shows that Python is not tried after it.
  Error e = run("Node.js");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "failed to download Node.js: boom");
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(BootstrapRuntimeTest, MalformedManifestStopsBeforeAnyDownload) {
  // An empty file is not a missing one: it is decoded and refused. The second case puts a byte
  // order mark before an otherwise plain object, and the third has a number where kBoth has a
  // string for the version.
  for (const char* bad : {"", "\xEF\xBB\xBF{}", R"({"version": 1})"}) {
    dir.write("manifest.json", bad);
    Error e = run();
    ASSERT_TRUE(e) << bad;
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // decoder's reason open.
    EXPECT_EQ(e.message().rfind("invalid manifest.json: ", 0), 0u) << e.message();
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(BootstrapRuntimeTest, AManifestThatIsNoPlainSmallFileIsNamedBeforeAnyDownload) {
  const std::string path = dir.join("manifest.json");
  // A folder in its place, and a valid manifest padded past 1 MiB.
  ASSERT_FALSE(platform::createDirectories(path, 0755));
  Error e = run();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "cannot read manifest.json: open " + path + ": not a regular file");
  ASSERT_FALSE(platform::removeAll(path));
  // Trailing spaces leave the JSON itself valid, so the size is the only reason to refuse it.
  dir.write("manifest.json", kBoth + std::string(platform::kSettingsFileLimit, ' '));
  e = run();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "cannot read manifest.json: read " + path + ": larger than 1 MiB");
  EXPECT_TRUE(calls.empty());
}

TEST_F(BootstrapRuntimeTest, AFreeLockIsTakenWithoutAWord) {
  dir.write("manifest.json", kBoth);
  ASSERT_FALSE(run());
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(announcedWaits, 0);
}

// A start that provisioned keeps the install lock until it lets go of what it was handed; one
// with nothing to provision is handed none and holds nothing.
TEST_F(BootstrapRuntimeTest, TheLockOfAProvisioningStartIsHandedToTheCaller) {
  const InstallLayout layout = InstallLayout::at(dir.path());
  auto download = [](const std::string&, const std::string& folder, const std::string&,
                     const std::string&) { return platform::createDirectories(folder, 0755); };
  // Tries the lock through a second FileLock and drops it on return, so asking does not leave the
  // lock taken.
  auto lockIsFree = [&] {
    Result<std::optional<platform::FileLock>> other = platform::FileLock::tryAcquire(lockPath());
    return other && other->has_value();
  };
  dir.write("manifest.json", kBoth);
  Result<std::optional<platform::FileLock>> held = bootstrapRuntime(layout, download);
  ASSERT_TRUE(held) << held.error().message();
  ASSERT_TRUE(held->has_value());
  EXPECT_FALSE(lockIsFree());
  held->reset();
  EXPECT_TRUE(lockIsFree());

  // The first call created both folders, so this one finds nothing missing and returns an empty
  // optional.
  Result<std::optional<platform::FileLock>> none = bootstrapRuntime(layout, download);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(lockIsFree());
}

TEST_F(BootstrapRuntimeTest, AHeldLockIsAnnouncedOnceThenWaitedFor) {
  dir.write("manifest.json", kBoth);
  Result<platform::FileLock> other = platform::FileLock::acquire(lockPath());
  ASSERT_TRUE(other) << other.error().message();
  // Starts at -1 so that a holder that never recorded a count cannot pass for one that saw 0
  // calls.
  std::atomic<int> callsWhenReleased{-1};
  // The other holder lets go once the wait has been announced, however long that takes.
  std::promise<void> announced;
  std::atomic<bool> announcedOnce{false};
  onAnnouncedWait = [&] {
    // A promise can be set only once and throws the second time; the guard lets a repeated
    // announcement show up as a wrong count in announcedWaits instead.
    if (!announcedOnce.exchange(true)) announced.set_value();
  };
  std::thread holder([&] {
    // The limit keeps the test from hanging: if no announcement comes, the holder still lets go
    // after 30 seconds and run() can finish.
    announced.get_future().wait_for(std::chrono::seconds(30));
    // Read before the lock is released, while run() is still waiting for it and cannot add to the
    // calls.
    callsWhenReleased = static_cast<int>(calls.size());
    *other = platform::FileLock();
  });
  Error e = run();
  // Joined before the assertions, since an ASSERT that returned with the thread still joinable
  // would end the whole process.
  holder.join();
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(announcedWaits, 1);
  // Nothing was downloaded while the other holder had the lock.
  EXPECT_EQ(callsWhenReleased, 0);
  EXPECT_EQ(calls.size(), 2u);
}

}  // namespace
}  // namespace qm::provision
