// The second start's look at the running record and its wait beside the launcher that holds it:
// one install directory, one server.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "launcher/base/error.h"
#include "launcher/main/running_record_text.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/process_identity.h"
#include "launcher/server/readiness.h"

namespace qm {

/// What one look at the record finds.
struct RecordLook {
  enum class State {
    /// Nobody held it: this launcher holds it now, rid of what an earlier one left.
    kTaken,
    /// A live launcher holds it and has written where its application is.
    kRunningAt,
    /// A live launcher holds it, and what it holds cannot be read or is no record (yet).
    kRunningNoUrlYet,
    /// It cannot be made or locked, as in a read-only install directory.
    kUnavailable,
  };
  State state = State::kUnavailable;
  /// With kTaken.
  std::optional<platform::FileLock> lock;
  /// With kTaken: the server named by what a launcher that was killed left in the record.
  std::optional<platform::ProcessIdentity> left;
  /// With kRunningAt.
  std::optional<RunningUrl> url;
  /// With kUnavailable: why.
  Error error;
};

/// Looks at the record at `path` once, taking it when nobody holds it.
RecordLook lookAtRecord(const std::string& path);

/// The times and services of the wait beside another launcher.
struct RecordWait {
  /// The pause between two looks.
  std::chrono::milliseconds interval{500};
  /// How long after it was written a URL may take to answer: the readiness budget of the
  /// launcher that wrote it.
  std::chrono::milliseconds budget{kReadinessBudget};
  /// A request is given at least this long, however little of the budget is left.
  std::chrono::milliseconds minRequestTime{std::chrono::seconds(1)};
  /// One readiness request: whether the URL answered below 500 within the time given.
  std::function<bool(const std::string& url, std::chrono::milliseconds timeout)> answers;
  /// The clock of the records' times.
  std::function<std::chrono::system_clock::time_point()> wallNow;
  /// The clock that measures the wait.
  std::function<std::chrono::steady_clock::time_point()> steadyNow;
  std::function<void(std::chrono::milliseconds)> sleep;
  /// Called once, at the first look that finds a live launcher without a URL.
  std::function<void()> announceWait;
};

/// Where another live launcher of the install directory serves, and whether it answered.
struct RunningElsewhere {
  std::string applicationUrl;
  bool answered = false;
  /// The port of the application.
  std::string portText;
};

/// How the wait ended: this start goes on, or another launcher runs.
struct RecordClaim {
  /// The record this start now holds while it goes on; nothing when it could not be made, or
  /// when another launcher runs.
  std::optional<platform::FileLock> record;
  /// Set when another launcher runs.
  std::optional<RunningElsewhere> elsewhere;
  /// The server that a launcher killed before its end left named in the record, when this
  /// start took the record.
  std::optional<platform::ProcessIdentity> left = std::nullopt;
};

/// Looks at the record at `path` until this start may go on or another launcher's URL has
/// answered. Without a URL the wait lasts as long as the holder lives; with one, until it answers
/// or `budget` has passed since it was written (a budget already spent ends the wait only at a
/// second look that finds the same record). A record that cannot be made lets the start go on.
RecordClaim claimRunningRecord(const std::string& path, const RecordWait& wait);

}  // namespace qm
