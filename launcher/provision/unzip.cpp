// Unpacking an archive into a folder, on several threads, with what must happen in order done in
// order.
#include "launcher/provision/unzip.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "launcher/base/path.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"
#include "launcher/provision/entry_name.h"
#include "launcher/provision/member_copy.h"
#include "launcher/provision/zip_reader.h"

namespace qm::provision {

namespace {

constexpr std::size_t kCopyBuffer = 64 * 1024;
// The writer threads share at most this many sets of buffers (a copy buffer and a member
// stream's), however many threads there are: a thread holds a set only while it inflates and
// writes a member, not while the file system creates or closes the file (where Windows waits
// for a virus scanner, and where its extra threads spend their time). A large member also takes
// a second set's copy buffer when one is free, so the memory is the same however they are held.
// Fewer sets than threads that write cost time: with 4 sets for 8 threads, unpacking 15,000
// small members into tmpfs took half as long again, its threads waiting for a set.
constexpr std::size_t kBufferSets = 8;
constexpr std::size_t kBufferSetMemory = kCopyBuffer + kEntryStreamMemory;
static_assert(kBufferSets * kBufferSetMemory <= 1800 * 1024);
// Files at least this large are announced to the file system before they are written.
constexpr std::uint64_t kReserveFrom = 1 << 20;
// Members at least this large are written on a thread of their own while they inflate, through
// two sets' copy buffers; below it, starting the thread costs more than the overlap saves.
constexpr std::uint64_t kOverlapFrom = 1 << 20;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr std::size_t kNoEntry = std::numeric_limits<std::size_t>::max();

// Refuses a name that would land outside the destination, before anything is written.
Error checkNames(const std::vector<ZipEntry>& entries, const std::string& dest, PathStyle style) {
  for (const ZipEntry& entry : entries) {
    std::optional<std::string> contained = containedPath(dest, entry.name, style);
    if (!contained || !isSafeEntryName(entry.name, style)) {
      return Error::aboutPath("illegal file path: ", joinPath({dest, entry.name}, style), "");
    }
  }
  return {};
}

// The path of an entry that checkNames() let through.
std::string targetOf(const ZipEntry& entry, const std::string& dest, PathStyle style) {
  return containedPath(dest, entry.name, style).value_or(dest);
}

// Makes folders inside the destination, each once: a folder made or found is remembered with
// its parents, so the files that follow cost no status call for it.
class Folders {
 public:
  Folders(std::string dest, PathStyle style) : style_(style) { made_.insert(std::move(dest)); }

  /// Whether `path` was made or found here.
  bool contains(const std::string& path) const { return made_.contains(path); }

  Error make(const std::string& path) {
    if (made_.contains(path)) return {};
    if (Error e = platform::createDirectories(path, 0755)) return e;
    for (std::string p = path; made_.insert(p).second; p = dirName(p, style_)) {
    }
    return {};
  }

 private:
  PathStyle style_;
  std::unordered_set<std::string> made_;
};

// The failure of the earliest entry in central-directory order, whichever thread met it.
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

// The sets of buffers the writer threads take turns with.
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

Error extractFile(const ZipReader& reader, const platform::File& archive, const ZipEntry& entry,
                  const std::string& target, BufferSets& sets) {
  Result<platform::File> out = platform::File::create(target, entry.mode.permission);
  if (!out) return out.error();
  if (entry.uncompressedSize >= kReserveFrom) {
    if (Error e = out->reserve(entry.uncompressedSize)) return e;
  }
  Error copied;
  {
    BufferSets::Lease buffers(sets);
    Result<EntryStream> stream = reader.openEntry(entry, archive, &(*buffers).stream);
    if (!stream) return stream.error();
    auto source = [&stream](char* data, std::size_t size) { return stream->read(data, size); };
    auto sink = [&out](const char* data, std::size_t size) { return out->write(data, size); };
    const std::span<char> first((*buffers).copy.get(), kCopyBuffer);
    // A large member is written from one buffer while it inflates into another, taken from a
    // set that no other thread needs now; waiting for one could leave every thread waiting.
    std::optional<BufferSets::Lease> spare;
    if (entry.uncompressedSize >= kOverlapFrom) spare.emplace(sets, std::try_to_lock);
    if (spare && *spare) {
      copied = copyMember(source, sink, first, std::span<char>((**spare).copy.get(), kCopyBuffer));
    } else {
      copied = copyMember(source, sink, first);
    }
  }
  // Every write was checked; a close that fails after them leaves the same file behind.
  (void)out->close();
  return copied;
}

// Tells the caller's progress callback of every new count, never twice of the same.
class Reporter {
 public:
  Reporter(const UnzipProgress& progress, std::size_t total) : progress_(progress), total_(total) {}

  void report(std::size_t done) {
    if (progress_ && done != reported_) progress_(done, total_);
    reported_ = done;
  }

 private:
  const UnzipProgress& progress_;
  std::size_t total_;
  std::size_t reported_ = 0;
};

// Threads joined when it goes out of scope (libc++ 16, used by the fuzz build, has no
// std::jthread).
class Threads {
 public:
  Threads() = default;
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
  ~Threads() {
    for (std::thread& t : threads_) t.join();
  }

  template <typename F>
  void start(F&& f) {
    threads_.emplace_back(std::forward<F>(f));
  }
  bool empty() const { return threads_.empty(); }

 private:
  std::vector<std::thread> threads_;
};

// Writes the files of `work` (entry indices in central-directory order) on a few threads, each
// with its own handle on the archive and its own buffer, taking the next entry when free.
class Pool {
 public:
  Pool(const ZipReader& reader, const std::string& dest, PathStyle style,
       std::vector<std::size_t> work, Failure& failure)
      : reader_(reader), dest_(dest), style_(style), work_(std::move(work)), failure_(failure) {}

  /// Runs the work on up to `threads` threads, which share `sets`, while the calling thread
  /// reports the count of files written, starting at `before`, and returns when every thread is
  /// done.
  Error run(unsigned threads, BufferSets& sets, std::size_t before, Reporter& reporter) {
    const std::size_t count = std::min<std::size_t>(std::max(threads, 1u), work_.size());
    std::vector<platform::File> handles;
    for (std::size_t i = 0; i < count; ++i) {
      Result<platform::File> handle = reader_.duplicateHandle();
      if (!handle) return handle.error();
      handles.push_back(std::move(*handle));
    }
    {
      Threads workers;
      for (platform::File& handle : handles) {
        std::lock_guard lock(mutex_);
        ++running_;
        try {
          workers.start([this, &handle, &sets] { work(handle, sets); });
        } catch (const std::system_error&) {
          --running_;
          break;
        }
      }
      if (workers.empty()) {
        ++running_;
        work(handles.front(), sets);
      }
      std::unique_lock lock(mutex_);
      while (running_ > 0) {
        finished_.wait_for(lock, kProgressInterval, [this] { return running_ == 0; });
        const std::size_t done = done_.load(std::memory_order_relaxed);
        lock.unlock();
        reporter.report(before + done);
        lock.lock();
      }
    }
    return {};
  }

  /// How many files were written.
  std::size_t written() const { return done_.load(std::memory_order_relaxed); }

 private:
  void work(const platform::File& archive, BufferSets& sets) {
    for (;;) {
      const std::size_t slot = next_.fetch_add(1, std::memory_order_relaxed);
      if (slot >= work_.size()) break;
      const std::size_t index = work_[slot];
      // Slots are taken in order, so every entry before a failure has been or is being tried.
      if (index > failure_.index()) break;
      const ZipEntry& entry = reader_.entries()[index];
      if (Error e = extractFile(reader_, archive, entry, targetOf(entry, dest_, style_), sets)) {
        failure_.record(index, std::move(e));
      } else {
        done_.fetch_add(1, std::memory_order_relaxed);
      }
    }
    std::lock_guard lock(mutex_);
    if (--running_ == 0) finished_.notify_one();
  }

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

// The files met so far among the entries, for telling whether a folder still to be made is one
// of them or lies below one. Names that differ in letter case only are one file on Windows and on
// macOS, and the file system's notion of letter case is wider than ASCII's. A hash that two names
// happen to share only costs the later one its place among the threads.
class EarlierFiles {
 public:
  EarlierFiles(const Folders& folders, PathStyle style) : folders_(folders), style_(style) {}

  /// Adds the file `path`; false when it was met before.
  bool add(const std::string& path) { return files_.insert(key(path)).second; }

  /// Whether `folder` or a folder above it is a file met so far. Only the folders still to be
  /// made can be: a file where a made folder is fails whenever it comes.
  bool holds(const std::string& folder) const {
    for (std::string p = folder; !folders_.contains(p);) {
      if (files_.contains(key(p))) return true;
      std::string up = dirName(p, style_);
      if (up == p) break;
      p = std::move(up);
    }
    return false;
  }

 private:
  static std::size_t key(const std::string& path) {
    return std::hash<std::string>{}(platform::fileNameKey(path));
  }

  const Folders& folders_;
  PathStyle style_;
  std::unordered_set<std::size_t> files_;
};

// The unpacking of an archive whose names have passed, into a destination that exists.
class Unpacker {
 public:
  Unpacker(const ZipReader& reader, std::string dest, PathStyle style,
           const UnzipProgress& progress)
      : reader_(reader),
        dest_(std::move(dest)),
        style_(style),
        folders_(dest_, style),
        reporter_(progress, reader.entries().size()) {}

  Error run() {
    Plan work = plan();
    reporter_.report(done_);
    const unsigned threads = std::max(platform::unpackThreads(), 1u);
    BufferSets sets(std::min<std::size_t>(threads, kBufferSets));
    if (!work.parallel.empty()) {
      Pool pool(reader_, dest_, style_, std::move(work.parallel), failure_);
      if (Error e = pool.run(threads, sets, done_, reporter_)) return e;
      done_ += pool.written();
    }
    if (!work.ordered.empty() && work.ordered.front() < failure_.index()) {
      if (Error e = writeInOrder(work.ordered, sets)) return e;
    }
    if (failure_.index() != kNoEntry) return failure_.error();
    reporter_.report(reader_.entries().size());
    return {};
  }

 private:
  // Entry indices in central-directory order: those the threads write in any order, and those
  // that wait until they are done and then go in entry order.
  struct Plan {
    std::vector<std::size_t> parallel;
    std::vector<std::size_t> ordered;
  };

  // Makes the folders and parts the files. An entry whose outcome depends on a file that an
  // earlier entry writes waits: a repeated name (the last one wins), and a folder entry or a file
  // whose path or a folder above it is an earlier file's path (made before that file, the folder
  // would make the file fail instead).
  Plan plan() {
    Plan out;
    EarlierFiles files(folders_, style_);
    const std::vector<ZipEntry>& entries = reader_.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string target = targetOf(entries[i], dest_, style_);
      if (entries[i].mode.isDirectory()) {
        if (files.holds(target)) {
          out.ordered.push_back(i);
        } else {
          // A folder that could not be made shows up as the error of the first file inside it.
          (void)folders_.make(target);
          ++done_;
        }
        continue;
      }
      const std::string parent = dirName(target, style_);
      const bool afterFile = files.holds(parent);
      const bool fresh = files.add(target);
      if (afterFile || !fresh) {
        out.ordered.push_back(i);
      } else if (Error e = folders_.make(parent)) {
        failure_.record(i, std::move(e));
        break;
      } else {
        out.parallel.push_back(i);
      }
    }
    return out;
  }

  // Writes the entries that waited for the threads, in entry order, up to the first that fails.
  Error writeInOrder(const std::vector<std::size_t>& ordered, BufferSets& sets) {
    Result<platform::File> handle = reader_.duplicateHandle();
    if (!handle) return handle.error();
    for (std::size_t index : ordered) {
      if (index > failure_.index()) break;
      const ZipEntry& entry = reader_.entries()[index];
      const std::string target = targetOf(entry, dest_, style_);
      if (entry.mode.isDirectory()) {
        // As in plan(): the first file inside a folder that could not be made reports it.
        (void)folders_.make(target);
      } else {
        Error e = folders_.make(dirName(target, style_));
        if (!e) e = extractFile(reader_, *handle, entry, target, sets);
        if (e) {
          failure_.record(index, std::move(e));
          break;
        }
      }
      reporter_.report(++done_);
    }
    return {};
  }

  const ZipReader& reader_;
  const std::string dest_;
  const PathStyle style_;
  Folders folders_;
  Reporter reporter_;
  Failure failure_;
  // The entries written or made so far.
  std::size_t done_ = 0;
};

Error unpack(Result<ZipReader> reader, const std::string& destination,
             const UnzipProgress& progress) {
  if (!reader) return reader.error();
  const PathStyle style = platform::pathStyle();
  std::string dest = cleanPath(destination, style);
  if (Error e = checkNames(reader->entries(), dest, style)) return e;
  if (Error e = platform::createDirectories(destination, 0755)) return e;
  return Unpacker(*reader, std::move(dest), style, progress).run();
}

}  // namespace

Error unzip(const std::string& archive, const std::string& destination,
            const UnzipProgress& progress) {
  return unpack(ZipReader::open(archive), destination, progress);
}

Error unzip(const platform::File& archive, const std::string& destination,
            const UnzipProgress& progress) {
  Result<platform::File> own = archive.duplicate();
  if (!own) return own.error();
  return unpack(ZipReader::open(std::move(*own)), destination, progress);
}

}  // namespace qm::provision
