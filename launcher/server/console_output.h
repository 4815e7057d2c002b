// Console output written in order on a thread of its own, so that a write the console holds up
// (a selection in its window) delays its caller no longer than the caller chooses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "launcher/platform/console.h"

namespace qm {

/// Writes one text to one stream; platform::writeText unless a test gives another.
using ConsoleWriter = std::function<void(platform::OutStream, std::string_view)>;

/// Hands every posted text to its writer on a thread of its own, one at a time, in the order
/// they were posted. The thread starts with the first post, so it is never older than the first
/// use: on POSIX a thread keeps the signal mask it was started with, and one started before the
/// console events are subscribed would take their signals the system's way.
class ConsoleOutput {
 public:
  explicit ConsoleOutput(ConsoleWriter write = platform::writeText);
  /// Waits until everything posted has been written, then ends the thread.
  ~ConsoleOutput();
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  /// Queues `text` for `stream` and returns at once. Callable from any thread.
  void post(platform::OutStream stream, std::string text);

  /// Waits until everything posted so far has been written, for at most `timeout`; true when
  /// it has been.
  bool waitWritten(std::chrono::milliseconds timeout);

  /// Waits until everything posted so far has been written.
  void waitWritten();

 private:
  void run();

  ConsoleWriter write_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<platform::OutStream, std::string>> pending_;
  std::uint64_t posted_ = 0;
  std::uint64_t written_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qm
