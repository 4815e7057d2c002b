// POSIX cases of the lock files: a link at the name, and an earlier launcher's file that others
// may open, seen through descriptors of their own as another program holds them.
#include "launcher/platform/filesystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "launcher/testing/temp_dir.h"

namespace qm::platform {
namespace {

struct LockCall {
  const char* label;
  Result<std::optional<FileLock>> (*take)(const std::string& path);
};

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

// A descriptor as another program holds one.
class Held {
 public:
  explicit Held(const std::string& path, int flags = O_RDONLY)
      : fd_(::open(path.c_str(), flags | O_CLOEXEC)) {}
  ~Held() {
    if (fd_ >= 0) ::close(fd_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  int fd() const { return fd_; }
  bool locks() const { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
  std::string text() const {
    char buffer[256];
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
  ino_t inode() const {
    struct stat st;
    return ::fstat(fd_, &st) == 0 ? st.st_ino : 0;
  }

 private:
  int fd_;
};

mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Where the name leads when the lock is taken: to a file of this user's, which a lock that
// followed it would take and even make 0600, or to nothing, where one would be made.
TEST(FileLockLinkTest, ALinkAtTheNameIsRefusedAndWhatItLeadsToLeftAlone) {
  qm::testing::TempDir dir;
  dir.write("victim", "the user's own file");
  ASSERT_EQ(::chmod(dir.join("victim").c_str(), 0644), 0);
  for (const char* target : {"victim", "nothing here"}) {
    for (const LockCall& call : kLockCalls) {
      SCOPED_TRACE(std::string(target) + ", " + call.label);
      const std::string link = dir.join("lock");
      std::filesystem::remove(link);
      std::filesystem::create_symlink(dir.join(target), link);
      Result<std::optional<FileLock>> lock = call.take(link);
      EXPECT_FALSE(lock) << "a lock taken through the link";
      if (!lock) {
        EXPECT_TRUE(lock.error().message().starts_with("open " + link + ": "))
            << lock.error().message();
      }
      EXPECT_TRUE(std::filesystem::is_symlink(link));
      EXPECT_EQ(modeOf(dir.join("victim")), 0644u);
      EXPECT_EQ(readFile(dir.join("victim")).value_or(""), "the user's own file");
      EXPECT_FALSE(std::filesystem::exists(dir.join("nothing here")));
    }
  }
}

// An earlier launcher's record, which another user opened while it was 0644 and holds open.
TEST(FileLockReplacementTest, ADescriptorOpenedBeforeReachesTheOldFileOnly) {
  for (const LockCall& call : kLockCalls) {
    SCOPED_TRACE(call.label);
    qm::testing::TempDir dir;
    const std::string path = dir.join(".quillmoor.running");
    dir.write(".quillmoor.running", "http://localhost:3000/app\n");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    Held before(path);
    ASSERT_GE(before.fd(), 0);
    {
      Result<std::optional<FileLock>> lock = call.take(path);
      ASSERT_TRUE(lock && lock->has_value()) << (lock ? "not taken" : lock.error().message());
      EXPECT_EQ(modeOf(path), 0600u);
      EXPECT_NE(Held(path).inode(), before.inode()) << "the old file is still at the name";
      EXPECT_FALSE(std::filesystem::exists(path + ".new"));
      // The same text, for whoever reads the record next; locked, and so is the old file.
      EXPECT_EQ(readFile(dir.join(".quillmoor.running")).value_or(""),
                "http://localhost:3000/app\n");
      EXPECT_FALSE(Held(path).locks());
      EXPECT_FALSE(before.locks()) << "the old file was let go while the lock is held";
      ASSERT_FALSE((*lock)->rewrite("http://localhost:3001/app\n"));
      EXPECT_EQ(before.text(), "http://localhost:3000/app\n");
      EXPECT_EQ(readFile(dir.join(".quillmoor.running")).value_or(""),
                "http://localhost:3001/app\n");
    }
    EXPECT_TRUE(Held(path).locks());
    // Taken again, a file of this user's alone stays the very file it is.
    const ino_t now = Held(path).inode();
    Result<std::optional<FileLock>> again = call.take(path);
    ASSERT_TRUE(again && again->has_value());
    EXPECT_EQ(Held(path).inode(), now);
  }
}

// Whether a flock() waits on the file `inode`, as /proc/locks shows a blocked request.
bool someoneWaitsOn(ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string suffix = ":" + std::to_string(inode) + " ";
  while (std::getline(locks, line)) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(suffix) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A launcher that waits on the old file while another puts the new one in place must end up
// holding the file at the name, not the old one nobody else can reach any more.
TEST(FileLockReplacementTest, AWaiterOnTheOldFileTakesTheOneNowAtTheName) {
  qm::testing::TempDir dir;
  const std::string path = dir.join(".quillmoor.lock");
  dir.write(".quillmoor.lock", "");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  Held earlier(path);  // An earlier launcher's hold on the old file.
  ASSERT_TRUE(earlier.locks());
  std::future<Result<FileLock>> waiter =
      std::async(std::launch::async, [&] { return FileLock::acquire(path); });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!someoneWaitsOn(earlier.inode()) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(someoneWaitsOn(earlier.inode())) << "/proc/locks shows no wait on the lock file";

  // Another launcher's new file, locked, renamed over the old one.
  dir.write("new", "");
  ASSERT_EQ(::chmod(dir.join("new").c_str(), 0600), 0);
  std::optional<Held> other(std::in_place, dir.join("new"));
  ASSERT_TRUE(other->locks());
  ASSERT_EQ(::rename(dir.join("new").c_str(), path.c_str()), 0);
  ASSERT_EQ(::flock(earlier.fd(), LOCK_UN), 0);
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "took the old file";
  other.reset();
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Result<FileLock> lock = waiter.get();
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_FALSE(Held(path).locks()) << "the file at the name is not the one locked";
  EXPECT_TRUE(earlier.locks());
}

}  // namespace
}  // namespace qm::platform
