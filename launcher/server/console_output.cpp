// The ordered console output and its writing thread.
#include "launcher/server/console_output.h"

namespace qm {

ConsoleOutput::ConsoleOutput(ConsoleWriter write) : write_(std::move(write)) {}

ConsoleOutput::~ConsoleOutput() {
  {
    // The flag changes under the mutex: set without it, the change could fall between the thread's
    // test of the condition and its sleep, and the wake-up would be lost.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // No thread exists when nothing was posted.
  if (thread_.joinable()) thread_.join();
}

void ConsoleOutput::post(platform::OutStream stream, std::string text) {
  {
    std::lock_guard lock(mutex_);
    pending_.emplace_back(stream, std::move(text));
    ++posted_;
    // Started under the lock, so two first posts cannot both start a thread.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  changed_.notify_all();
}

bool ConsoleOutput::waitWritten(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // A fixed target keeps later posts from prolonging the wait.
  const std::uint64_t target = posted_;
  return changed_.wait_for(lock, timeout, [&] { return written_ >= target; });
}

void ConsoleOutput::waitWritten() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = posted_;
  changed_.wait(lock, [&] { return written_ >= target; });
}

void ConsoleOutput::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    // Testing the queue, not `stopping_`, lets a stop drain it first.
    if (pending_.empty()) return;
    std::pair<platform::OutStream, std::string> next = std::move(pending_.front());
    pending_.pop_front();
    // The write may take as long as the console holds it: posting goes on meanwhile.
    lock.unlock();
    write_(next.first, next.second);
    lock.lock();
    // Counted only after the write returns, since an empty queue may still leave one text in hand.
    ++written_;
    changed_.notify_all();
  }
}

}  // namespace qm
