// The writer threads of the unpacking: each takes the next file, inflates it and writes it.
#include "launcher/provision/unpack_pool.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "launcher/provision/entry_name.h"
#include "launcher/provision/member_copy.h"

namespace qm::provision::unpacking {

namespace {

// Files at least this large are announced to the file system before they are written.
constexpr std::uint64_t kReserveFrom = 1 << 20;
// Members at least this large are written on a thread of their own while they inflate, through
// two sets' copy buffers; below it, starting the thread costs more than the overlap saves.
constexpr std::uint64_t kOverlapFrom = 1 << 20;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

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

}  // namespace

std::string targetOf(const ZipEntry& entry, const std::string& dest, PathStyle style) {
  return containedPath(dest, entry.name, style).value_or(dest);
}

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

Error Pool::run(unsigned threads, BufferSets& sets, std::size_t before, Reporter& reporter) {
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

void Pool::work(const platform::File& archive, BufferSets& sets) {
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

}  // namespace qm::provision::unpacking
