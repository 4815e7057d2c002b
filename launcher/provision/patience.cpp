// The retry rule for steps that another program's hold refuses.
#include "launcher/provision/patience.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

namespace qm::provision {

// Repeats a step while it fails as in use, sleeping between attempts. The time waited and the
// notice flag live in the object, so a later run() gets only what earlier ones left.
Patience::Patience(Say say)
    : Patience(
          std::move(say), [] { return std::chrono::steady_clock::now(); },
          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }) {}

Patience::Patience(Say say, Clock clock, Sleep sleep)
    : say_(std::move(say)), clock_(std::move(clock)), sleep_(std::move(sleep)) {}

Error Patience::run(const std::function<Error()>& step) {
  std::chrono::milliseconds wait = kFirstWait;
  std::optional<std::chrono::steady_clock::time_point> refusedAt;
  const std::chrono::steady_clock::duration before = waited_;
  for (;;) {
    Error e = step();
    if (e.kind() != ErrorKind::kInUse) {
      // Counts the last sleep and attempt, which the next step's allowance would otherwise miss.
      if (refusedAt) waited_ = before + (clock_() - *refusedAt);
      return e;
    }
    const std::chrono::steady_clock::time_point now = clock_();
    if (!refusedAt) refusedAt = now;
    // Measured from the first refusal, so slow attempts use up the bound too; starting from
    // `before` avoids adding the span twice.
    waited_ = before + (now - *refusedAt);
    if (waited_ >= kBound) return e;
    if (!spoken_ && waited_ >= kQuietFor) {
      spoken_ = true;
      say_(kHeldFilesNotice);
    }
    // The last wait ends at the bound, so that the last attempt falls there.
    sleep_(std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(kBound - waited_)));
    wait = std::min(wait * 2, kLongestWait);
  }
}

}  // namespace qm::provision
