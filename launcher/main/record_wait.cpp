// The look at the running record and the wait beside its holder.
#include "launcher/main/record_wait.h"

#include <algorithm>
#include <utility>

#include "launcher/server/readiness.h"

namespace qm {

namespace {

using std::chrono::milliseconds;

// The record's text as another launcher left it, or nothing when it cannot be read or is too
// long to be a record.
std::optional<std::string> readRecordText(const std::string& path) {
  Result<platform::File> file = platform::File::openRegular(path);
  if (!file) return std::nullopt;
  std::string text;
  char buffer[kRecordLimit + 1];
  while (text.size() <= kRecordLimit) {
    Result<std::size_t> n = file->read(buffer, sizeof buffer);
    if (!n) return std::nullopt;
    if (*n == 0) return text;
    text.append(buffer, *n);
  }
  return std::nullopt;
}

RecordLook unavailable(Error error) {
  RecordLook look;
  look.state = RecordLook::State::kUnavailable;
  look.error = std::move(error);
  return look;
}

}  // namespace

RecordLook lookAtRecord(const std::string& path) {
  Result<std::optional<platform::FileLock>> lock =
      platform::FileLock::tryAcquire(path, platform::FileLock::Range::kPastText);
  if (!lock) return unavailable(lock.error());
  RecordLook look;
  if (*lock) {
    // A launcher that was killed left its URL behind, and maybe its server running.
    std::optional<std::string> left = readRecordText(path);
    std::optional<RunningUrl> leftUrl = left ? parseRunningRecord(*left) : std::nullopt;
    if (leftUrl) look.left = leftUrl->server;
    if (Error cleared = (*lock)->rewrite(kNoUrlYet)) return unavailable(cleared);
    look.state = RecordLook::State::kTaken;
    look.lock = std::move(*lock);
    return look;
  }
  std::optional<std::string> text = readRecordText(path);
  look.url = text ? parseRunningRecord(*text) : std::nullopt;
  look.state = look.url ? RecordLook::State::kRunningAt : RecordLook::State::kRunningNoUrlYet;
  return look;
}

RecordClaim claimRunningRecord(const std::string& path, const RecordWait& wait) {
  bool announced = false;
  std::optional<RunningUrl> seen;
  std::chrono::steady_clock::time_point deadline;
  for (;;) {
    RecordLook look = lookAtRecord(path);
    switch (look.state) {
      case RecordLook::State::kTaken:
        return RecordClaim{std::move(look.lock), std::nullopt, look.left};
      case RecordLook::State::kUnavailable:
        return RecordClaim{};
      case RecordLook::State::kRunningNoUrlYet:
        if (!announced && wait.announceWait) wait.announceWait();
        announced = true;
        seen.reset();
        break;
      case RecordLook::State::kRunningAt: {
        const bool again = seen == look.url;
        if (!again) {
          seen = look.url;
          // A clock set back since the writing gives no more than the whole budget.
          const auto left = std::clamp(std::chrono::duration_cast<milliseconds>(
                                           look.url->written + wait.budget - wait.wallNow()),
                                       milliseconds(0), wait.budget);
          deadline = wait.steadyNow() + left;
        }
        const auto now = wait.steadyNow();
        const std::string appUrl = applicationUrl(look.url->portText);
        // A launcher that has just taken the record writes over what a killed one left: that old
        // text, seen once, must not end the wait.
        if (again && now >= deadline) {
          return RecordClaim{std::nullopt, RunningElsewhere{appUrl, false, look.url->portText}};
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - now);
        if (wait.answers(readinessUrl(look.url->portText), std::max(left, wait.minRequestTime))) {
          return RecordClaim{std::nullopt, RunningElsewhere{appUrl, true, look.url->portText}};
        }
        break;
      }
    }
    wait.sleep(wait.interval);
  }
}

}  // namespace qm
