// Tests of copying a member into its file, on one thread and with the writing on a thread of its
// own.
#include "launcher/provision/member_copy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qm::provision {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBuffer = 4096;

// Bytes that do not repeat within a buffer, so a piece written twice or out of order shows.
std::string bytes(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 251) % 256);
  return out;
}

// Gives `data` in pieces of changing sizes, failing once `failAt` bytes are given when set.
struct FakeSource {
  std::string data{};
  std::optional<std::size_t> failAt{};
  std::size_t given = 0;
  int calls = 0;

  Result<std::size_t> read(char* out, std::size_t size) {
    ++calls;
    if (failAt && given >= *failAt) return fail(Error::make("read failed"));
    std::size_t piece =
        std::min({size, data.size() - given, std::size_t{1000} + 777 * std::size_t(calls % 7)});
    if (failAt) piece = std::min(piece, *failAt - given);
    std::copy_n(data.data() + given, piece, out);
    given += piece;
    return piece;
  }
};

// Keeps what it is given, failing the write that would take it past `failFrom` bytes when set.
struct FakeSink {
  std::string written{};
  std::optional<std::size_t> failFrom{};
  std::size_t largest = 0;
  int callsAfterFailure = 0;
  bool failed = false;

  Error write(const char* data, std::size_t size) {
    if (failed) ++callsAfterFailure;
    if (failFrom && written.size() + size > *failFrom) {
      failed = true;
      return Error::make("write failed");
    }
    written.append(data, size);
    largest = std::max(largest, size);
    return {};
  }
};

// Runs the copy with one buffer or with two.
Error copy(FakeSource& source, FakeSink& sink, bool overlapped) {
  std::vector<char> first(kBuffer), second(kBuffer);
  auto read = [&source](char* data, std::size_t size) { return source.read(data, size); };
  auto write = [&sink](const char* data, std::size_t size) { return sink.write(data, size); };
  if (!overlapped) return copyMember(read, write, first);
  return copyMember(read, write, first, second);
}

class MemberCopyTest : public ::testing::TestWithParam<bool> {};

TEST_P(MemberCopyTest, WritesEveryByteOnceInOrder) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kBuffer - 1, kBuffer, kBuffer + 1,
                           2 * kBuffer, 5 * kBuffer + 3, std::size_t{3} << 20}) {
    FakeSource source{.data = bytes(size)};
    FakeSink sink;
    Error e = copy(source, sink, GetParam());
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(sink.written, source.data) << size;
    EXPECT_LE(sink.largest, kBuffer);
  }
}

TEST_P(MemberCopyTest, AFailedWriteEndsTheCopyAndIsTheError) {
  for (std::size_t failFrom : {std::size_t{0}, kBuffer / 2, 3 * kBuffer, std::size_t{1} << 20}) {
    FakeSource source{.data = bytes(std::size_t{2} << 20)};
    FakeSink sink{.failFrom = failFrom};
    Error e = copy(source, sink, GetParam());
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), "write failed");
    EXPECT_EQ(sink.callsAfterFailure, 0);
    EXPECT_EQ(sink.written, source.data.substr(0, sink.written.size()));
    // Reading stops within the two buffers past what was written.
    EXPECT_LE(source.given, failFrom + 2 * kBuffer) << failFrom;
  }
}

TEST_P(MemberCopyTest, AFailedReadIsTheErrorAfterWhatCameBeforeIsWritten) {
  for (std::size_t failAt : {std::size_t{0}, std::size_t{10}, kBuffer, 7 * kBuffer + 5}) {
    FakeSource source{.data = bytes(16 * kBuffer), .failAt = failAt};
    FakeSink sink;
    Error e = copy(source, sink, GetParam());
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), "read failed");
    EXPECT_EQ(sink.written, source.data.substr(0, failAt)) << failAt;
  }
}

TEST_P(MemberCopyTest, AWriteThatFailsBeforeAFailedReadIsTheError) {
  FakeSource source{.data = bytes(16 * kBuffer), .failAt = 9 * kBuffer};
  FakeSink sink{.failFrom = 2 * kBuffer};
  Error e = copy(source, sink, GetParam());
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "write failed");
}

INSTANTIATE_TEST_SUITE_P(Buffers, MemberCopyTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("Two") : std::string("One");
                         });

TEST(MemberCopyTest, WritesOneBufferWhileTheSourceFillsTheOther) {
  const std::string data = bytes(4 * kBuffer);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t given = 0;
  bool overlapped = true;
  auto read = [&](char* out, std::size_t size) -> Result<std::size_t> {
    std::lock_guard lock(mutex);
    const std::size_t piece = std::min(size, data.size() - given);
    std::copy_n(data.data() + given, piece, out);
    given += piece;
    changed.notify_all();
    return piece;
  };
  std::string written;
  // The first write returns only once the source has filled the second buffer, which a copy on
  // one thread never does.
  auto write = [&](const char* out, std::size_t size) -> Error {
    std::unique_lock lock(mutex);
    if (written.empty() &&
        !changed.wait_for(lock, 10s, [&] { return given >= written.size() + size + kBuffer; })) {
      overlapped = false;
    }
    written.append(out, size);
    return {};
  };
  std::vector<char> first(kBuffer), second(kBuffer);
  Error e = copyMember(read, write, first, second);
  ASSERT_FALSE(e) << e.message();
  EXPECT_TRUE(overlapped);
  EXPECT_EQ(written, data);
}

// The write of the first buffer fails only once the read of the second has failed: the write
// came first in the source's order, so its error is the one returned.
TEST(MemberCopyTest, AFailedWriteWinsOverTheFailedReadAfterIt) {
  FakeSource source{.data = bytes(4 * kBuffer), .failAt = kBuffer + 10};
  std::mutex mutex;
  std::condition_variable changed;
  bool readFailed = false;
  auto read = [&](char* data, std::size_t size) {
    Result<std::size_t> n = source.read(data, size);
    std::lock_guard lock(mutex);
    readFailed = !n;
    changed.notify_all();
    return n;
  };
  auto write = [&](const char*, std::size_t) {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return readFailed; }));
    return Error::make("write failed");
  };
  std::vector<char> first(kBuffer), second(kBuffer);
  Error e = copyMember(read, write, first, second);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "write failed");
}

}  // namespace
}  // namespace qm::provision
