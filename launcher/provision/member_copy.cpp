// Copying a member into its file: on one thread, or through two buffers that a reading and a
// writing thread hand between them.
#include "launcher/provision/member_copy.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace qm::provision {

namespace {

// Two buffers, taken in turn: the reader fills the one the writer is not emptying.
class Handoff {
 public:
  Handoff(std::span<char> first, std::span<char> second) : buffers_{first, second} {}

  /// The next buffer to fill, once its bytes are written; empty once a write has failed.
  std::span<char> next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return failed_ || sizes_[fill_] == 0; });
    return failed_ ? std::span<char>() : buffers_[fill_];
  }

  /// Gives the buffer next() returned to the writer, holding `size` bytes.
  void give(std::size_t size) {
    if (size == 0) return;
    {
      std::lock_guard lock(mutex_);
      sizes_[fill_] = size;
      fill_ ^= 1;
    }
    changed_.notify_all();
  }

  /// Tells the writer that no more buffers come.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  /// Writes the buffers in the order they were given until close() and the last is written, or
  /// until a write fails.
  Error drain(const CopySink& sink) {
    std::size_t turn = 0;
    for (;;) {
      std::size_t size;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || sizes_[turn] > 0; });
        size = sizes_[turn];
      }
      if (size == 0) return {};
      Error e = sink(buffers_[turn].data(), size);
      {
        std::lock_guard lock(mutex_);
        if (e) {
          failed_ = true;
        } else {
          sizes_[turn] = 0;
        }
      }
      changed_.notify_all();
      if (e) return e;
      turn ^= 1;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<std::span<char>, 2> buffers_;
  // The bytes each buffer holds for the writer; 0 when it is free.
  std::array<std::size_t, 2> sizes_{0, 0};
  std::size_t fill_ = 0;
  bool closed_ = false;
  bool failed_ = false;
};

struct Filled {
  std::size_t size = 0;
  bool ended = false;
  Error error;
};

// Fills `buffer` from `source` until it is full, the source ends or a read fails.
Filled fill(const CopySource& source, std::span<char> buffer) {
  Filled out;
  while (out.size < buffer.size()) {
    Result<std::size_t> n = source(buffer.data() + out.size, buffer.size() - out.size);
    if (!n) {
      out.error = n.error();
      break;
    }
    if (*n == 0) {
      out.ended = true;
      break;
    }
    out.size += *n;
  }
  return out;
}

}  // namespace

Error copyMember(const CopySource& source, const CopySink& sink, std::span<char> first) {
  for (;;) {
    Result<std::size_t> n = source(first.data(), first.size());
    if (!n) return n.error();
    if (*n == 0) return {};
    if (Error e = sink(first.data(), *n)) return e;
  }
}

Error copyMember(const CopySource& source, const CopySink& sink, std::span<char> first,
                 std::span<char> second) {
  Handoff handoff(first, second);
  Error written;
  std::thread writer;
  try {
    writer = std::thread([&] { written = handoff.drain(sink); });
  } catch (const std::system_error&) {
    return copyMember(source, sink, first);
  }
  Error read;
  for (std::span<char> buffer = handoff.next(); !buffer.empty(); buffer = handoff.next()) {
    Filled filled = fill(source, buffer);
    handoff.give(filled.size);
    if (filled.error) {
      read = std::move(filled.error);
      break;
    }
    if (filled.ended) break;
  }
  handoff.close();
  writer.join();
  // Every write came before the failed read in the source's order.
  return written ? std::move(written) : std::move(read);
}

}  // namespace qm::provision
