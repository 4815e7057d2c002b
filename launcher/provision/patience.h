// Patience with files that another program holds open for a while, as a virus scanner holds
// freshly written files: the steps it refuses are tried again with growing waits.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "launcher/base/error.h"

namespace qm::provision {

/// The line shown once when a wait has lasted long enough for the user to notice.
inline constexpr std::string_view kHeldFilesNotice =
    "Waiting for the new files to be released (a virus scanner may be checking them)...\n";

/// Tries steps again while they fail with ErrorKind::kInUse, waiting 50 ms, then twice as long
/// each time up to 1 s, until the waits of all its steps together reach kBound; says
/// kHeldFilesNotice once, when a wait goes on after the first kQuietFor of waiting. Any other
/// error, and success, end a step at once. One object for one provisioning.
class Patience {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Sleep = std::function<void(std::chrono::milliseconds)>;
  using Say = std::function<void(std::string_view text)>;

  static constexpr std::chrono::milliseconds kFirstWait{50};
  static constexpr std::chrono::milliseconds kLongestWait{1000};
  static constexpr std::chrono::milliseconds kBound{35'000};
  static constexpr std::chrono::milliseconds kQuietFor{2000};

  /// With the steady clock and a real sleep; `say` writes the notice.
  explicit Patience(Say say);

  /// `clock` tells the time and `sleep` waits, so that tests can stand in for both.
  Patience(Say say, Clock clock, Sleep sleep);

  /// Runs `step` until it ends otherwise than with kInUse or the waits are used up; returns
  /// its last result.
  Error run(const std::function<Error()>& step);

 private:
  Say say_;
  Clock clock_;
  Sleep sleep_;
  std::chrono::steady_clock::duration waited_{};
  bool spoken_ = false;
};

}  // namespace qm::provision
