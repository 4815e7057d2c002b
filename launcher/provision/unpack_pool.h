// The writer threads of the unpacking: the pool that writes an archive's files side by side, the
// buffers its threads take turns with, and the earliest failure among them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/base/error.h"
#include "launcher/base/path.h"
#include "launcher/platform/filesystem.h"
#include "launcher/provision/zip_reader.h"

namespace qm::provision::unpacking {

/// The size of one copy buffer.
inline constexpr std::size_t kCopyBuffer = 64 * 1024;
/// The writer threads share at most this many sets of buffers (a copy buffer and a member
/// stream's), however many threads there are: a thread holds a set only while it inflates and
/// writes a member, not while the file system creates or closes the file (where Windows waits
/// for a virus scanner, and where its extra threads spend their time). A large member also takes
/// a second set's copy buffer when one is free, so the memory is the same however they are held.
/// Fewer sets than threads that write cost time: with 4 sets for 8 threads, unpacking 15,000
/// small members into tmpfs took half as long again, its threads waiting for a set.
inline constexpr std::size_t kBufferSets = 8;
inline constexpr std::size_t kBufferSetMemory = kCopyBuffer + kEntryStreamMemory;
static_assert(kBufferSets * kBufferSetMemory <= 1800 * 1024);
/// No entry: the index of the earliest failure while there is none.
inline constexpr std::size_t kNoEntry = std::numeric_limits<std::size_t>::max();

/// The path of an entry whose name has passed the unpacking's check.
std::string targetOf(const ZipEntry& entry, const std::string& dest, PathStyle style);

/// The failure of the earliest entry in central-directory order, whichever thread met it.
class Failure {
 public:
  void record(std::size_t index, Error error) {
    std::lock_guard lock(mutex_);
    if (index < index_) {
      index_ = index;
      error_ = std::move(error);
      bound_.store(index, std::memory_order_relaxed);
    }
  }

  /// The earliest failing entry so far, kNoEntry while there is none. Entries after it need not
  /// be tried; those before it still must, since one of them may fail too.
  std::size_t index() const { return bound_.load(std::memory_order_relaxed); }

  Error error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  mutable std::mutex mutex_;
  std::size_t index_ = kNoEntry;
  Error error_;
  std::atomic<std::size_t> bound_ = kNoEntry;
};

/// The sets of buffers the writer threads take turns with.
class BufferSets {
 public:
  struct Set {
    std::unique_ptr<char[]> copy = std::make_unique_for_overwrite<char[]>(kCopyBuffer);
    EntryBuffers stream;
  };

  explicit BufferSets(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) free_.push_back(std::make_unique<Set>());
  }

  /// A set, held until the lease ends; waits while all are taken.
  class Lease {
   public:
    explicit Lease(BufferSets& sets) : sets_(sets) {
      std::unique_lock lock(sets_.mutex_);
      sets_.returned_.wait(lock, [this] { return !sets_.free_.empty(); });
      take();
    }
    /// A set if one is free now, else none.
    Lease(BufferSets& sets, std::try_to_lock_t) : sets_(sets) {
      std::lock_guard lock(sets_.mutex_);
      if (!sets_.free_.empty()) take();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (!set_) return;
      {
        std::lock_guard lock(sets_.mutex_);
        sets_.free_.push_back(std::move(set_));
      }
      sets_.returned_.notify_one();
    }
    explicit operator bool() const { return set_ != nullptr; }
    Set& operator*() const { return *set_; }

   private:
    void take() {
      set_ = std::move(sets_.free_.back());
      sets_.free_.pop_back();
    }

    BufferSets& sets_;
    std::unique_ptr<Set> set_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Set>> free_;
};

/// Writes the file member `entry` of `reader` (read through `archive`, a handle of its own) to
/// `target`, with a set of `sets` while it inflates and writes.
Error extractFile(const ZipReader& reader, const platform::File& archive, const ZipEntry& entry,
                  const std::string& target, BufferSets& sets);

/// Tells the caller's progress callback of every new count, never twice of the same.
class Reporter {
 public:
  Reporter(const std::function<void(std::size_t, std::size_t)>& progress, std::size_t total)
      : progress_(progress), total_(total) {}

  void report(std::size_t done) {
    if (progress_ && done != reported_) progress_(done, total_);
    reported_ = done;
  }

 private:
  const std::function<void(std::size_t, std::size_t)>& progress_;
  std::size_t total_;
  std::size_t reported_ = 0;
};

/// Writes the files of `work` (entry indices in central-directory order) on a few threads, each
/// with its own handle on the archive and its own buffer, taking the next entry when free.
class Pool {
 public:
  Pool(const ZipReader& reader, const std::string& dest, PathStyle style,
       std::vector<std::size_t> work, Failure& failure)
      : reader_(reader), dest_(dest), style_(style), work_(std::move(work)), failure_(failure) {}

  /// Runs the work on up to `threads` threads, which share `sets`, while the calling thread
  /// reports the count of files written, starting at `before`, and returns when every thread is
  /// done.
  Error run(unsigned threads, BufferSets& sets, std::size_t before, Reporter& reporter);

  /// How many files were written.
  std::size_t written() const { return done_.load(std::memory_order_relaxed); }

 private:
  void work(const platform::File& archive, BufferSets& sets);

  const ZipReader& reader_;
  const std::string& dest_;
  PathStyle style_;
  const std::vector<std::size_t> work_;
  Failure& failure_;
  std::atomic<std::size_t> next_ = 0;
  std::atomic<std::size_t> done_ = 0;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::size_t running_ = 0;
};

}  // namespace qm::provision::unpacking
