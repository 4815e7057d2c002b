/*
 * Gives each test a folder of its own, whose name joins a steady clock reading with a process-wide
 * counter, so that two objects made at the same clock tick still get different folders. The
 * destructor removes the tree and ignores a failure to do so.
 */
#include "launcher/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "launcher/base/path.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"

namespace qm::testing {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = joinPath({platform::tempDirectory(),
                    "qm-test-" + std::to_string(stamp) + "-" + std::to_string(counter++)},
                   platform::pathStyle());
  Error e = platform::createDirectories(path_, 0755);
  EXPECT_FALSE(e) << e.message();
}

TempDir::~TempDir() { (void)platform::removeAll(path_); }

std::string TempDir::join(std::string_view relative) const {
  return joinPath({path_, relative}, platform::pathStyle());
}

void TempDir::write(std::string_view relative, std::string_view content) const {
  std::string target = join(relative);
  Error e = platform::createDirectories(dirName(target, platform::pathStyle()), 0755);
  // A failed ASSERT returns from write() only, so the calling test goes on unless it checks for
  // the failure itself.
  ASSERT_FALSE(e) << e.message();
  Result<platform::File> file = platform::File::create(target, 0644);
  ASSERT_TRUE(file) << file.error().message();
  e = file->write(content.data(), content.size());
  ASSERT_FALSE(e) << e.message();
}

}  // namespace qm::testing
