// Tests of the ordered console output.
#include "launcher/server/console_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qm {
namespace {

using platform::OutStream;
using Written = std::vector<std::pair<OutStream, std::string>>;

TEST(ConsoleOutputTest, WritesEveryTextInTheOrderPosted) {
  std::mutex mutex;
  Written written;
  {
    ConsoleOutput output([&](OutStream stream, std::string_view text) {
      std::lock_guard lock(mutex);
      written.emplace_back(stream, std::string(text));
    });
    output.post(OutStream::kOutput, "one\n");
    output.post(OutStream::kError, "two\n");
    output.post(OutStream::kOutput, "three\n");
    EXPECT_TRUE(output.waitWritten(std::chrono::seconds(10)));
    std::lock_guard lock(mutex);
    EXPECT_EQ(written, (Written{{OutStream::kOutput, "one\n"},
                                {OutStream::kError, "two\n"},
                                {OutStream::kOutput, "three\n"}}));
  }
}

// A console that takes no write: posting goes on, the bounded wait gives up, and what was
// posted behind the held text follows it once the console takes writes again.
TEST(ConsoleOutputTest, AHeldWriteHoldsUpNeitherPostingNorABoundedWait) {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  Written written;
  ConsoleOutput output([&](OutStream stream, std::string_view text) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return released; });
    written.emplace_back(stream, std::string(text));
  });
  output.post(OutStream::kOutput, "held\n");
  const auto before = std::chrono::steady_clock::now();
  output.post(OutStream::kOutput, "behind\n");
  EXPECT_FALSE(output.waitWritten(std::chrono::milliseconds(100)));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  output.waitWritten();
  std::lock_guard lock(mutex);
  EXPECT_EQ(written, (Written{{OutStream::kOutput, "held\n"}, {OutStream::kOutput, "behind\n"}}));
}

}  // namespace
}  // namespace qm
