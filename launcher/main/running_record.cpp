// The running launcher's record, its rules and the second start's wait beside it.
#include "launcher/main/running_record.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "launcher/base/text.h"
#include "launcher/platform/console.h"
#include "launcher/provision/bootstrap.h"
#include "launcher/server/browser.h"
#include "launcher/server/port_owners.h"
#include "launcher/server/readiness.h"

namespace qm {

namespace {

using std::chrono::milliseconds;

// What a launcher's record holds until it has its port: a line that is no record. Not nothing: a
// file cut to nothing and written again makes the next start's cut wait for its writeback on
// ext4 (posix/filesystem.cpp).
constexpr std::string_view kNoUrlYet = "\n";

// Far more than any record formatRunningRecord() writes.
constexpr std::size_t kRecordLimit = 128;

// The most digits of a process id or a creation time: all of 64 bits.
constexpr std::size_t kNumberDigits = 20;

// Decimal digits without a sign or a leading zero, at most `maxDigits` of them.
std::optional<std::uint64_t> plainNumber(std::string_view text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits || (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The lines of `text`, each ended by LF, which the last must be too.
std::optional<std::vector<std::string_view>> recordLines(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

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

RecordWait systemRecordWait() {
  RecordWait wait;
  wait.answers = answersReady;
  wait.wallNow = [] { return std::chrono::system_clock::now(); };
  wait.steadyNow = [] { return std::chrono::steady_clock::now(); };
  wait.sleep = [](milliseconds pause) { std::this_thread::sleep_for(pause); };
  wait.announceWait = [] {
    platform::writeText(platform::OutStream::kOutput, provision::kWaitingForInstallMessage);
  };
  return wait;
}

}  // namespace

std::string formatRunningRecord(const RunningUrl& url) {
  const auto millis =
      std::chrono::duration_cast<milliseconds>(url.written.time_since_epoch()).count();
  std::string text = applicationUrl(url.portText) + "\n" + std::to_string(millis) + "\n";
  if (url.server) {
    text += std::to_string(url.server->id) + "\n" + std::to_string(url.server->created) + "\n";
  }
  return text;
}

std::optional<RunningUrl> parseRunningRecord(std::string_view text) {
  constexpr std::string_view kPrefix = "http://localhost:";
  constexpr std::string_view kSuffix = "/app\n";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  const std::size_t portEnd = text.find('/');
  if (portEnd == std::string_view::npos) return std::nullopt;
  const std::string_view port = text.substr(0, portEnd);
  std::optional<std::uint64_t> portNumber = plainNumber(port, 5);
  if (!portNumber || *portNumber == 0 || *portNumber > 65535) return std::nullopt;
  text.remove_prefix(portEnd);
  if (!text.starts_with(kSuffix)) return std::nullopt;
  text.remove_prefix(kSuffix.size());
  const std::optional<std::vector<std::string_view>> lines = recordLines(text);
  if (!lines || (lines->size() != 1 && lines->size() != 3)) return std::nullopt;
  // The system clock counts nanoseconds in 64 bits, until 2262; a time past that (less an hour
  // for the wait's sums on it) is no launcher's, and would overflow the clock.
  constexpr std::uint64_t kLatestMillis = static_cast<std::uint64_t>(
      std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::duration::max() -
                                               std::chrono::hours(1))
          .count());
  std::optional<std::uint64_t> millis = plainNumber(lines->front(), 15);
  if (!millis || *millis > kLatestMillis) return std::nullopt;
  RunningUrl url{std::string(port), std::chrono::system_clock::time_point(
                                        milliseconds(static_cast<std::int64_t>(*millis)))};
  if (lines->size() == 3) {
    std::optional<std::uint64_t> id = plainNumber((*lines)[1], kNumberDigits);
    std::optional<std::uint64_t> created = plainNumber((*lines)[2], kNumberDigits);
    if (!id || *id == 0 || !created) return std::nullopt;
    url.server = platform::ProcessIdentity{*id, *created};
  }
  return url;
}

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

std::string alreadyRunningLine(std::string_view applicationUrl) {
  return formatText("Quillmoor is already running at %s\n", {applicationUrl});
}

bool RunningRecord::sendToRunningLauncher() {
  RecordClaim claim = claimRunningRecord(path_, systemRecordWait());
  if (!claim.elsewhere) {
    held_ = std::move(claim.record);
    left_ = claim.left;
    return false;
  }
  platform::writeText(platform::OutStream::kOutput,
                      alreadyRunningLine(claim.elsewhere->applicationUrl));
  if (claim.elsewhere->answered) {
    // The running launcher holds what it could; this start only looks.
    PortOwners owners = checkPortOwners(std::stoi(claim.elsewhere->portText), false);
    if (owners.warning) {
      platform::writeText(platform::OutStream::kError, *owners.warning);
    } else {
      openBrowserBeforeExit(claim.elsewhere->applicationUrl);
    }
  } else {
    platform::writeText(platform::OutStream::kError, notReadyWarning());
  }
  return true;
}

void RunningRecord::publish(std::string_view portText) {
  published_ = RunningUrl{std::string(portText), std::chrono::system_clock::now()};
  write();
}

void RunningRecord::publishServer(const platform::ProcessIdentity& server) {
  if (!published_) return;
  published_->server = server;
  write();
}

void RunningRecord::write() {
  if (!held_ || !published_) return;
  // A record left without its URL keeps a second start waiting until this launcher ends, which
  // still keeps it from a second server on the same data; one without its server leaves that
  // server to run on should this launcher be killed. Either way the start goes on.
  (void)held_->rewrite(formatRunningRecord(*published_));
}

}  // namespace qm
