// The record by which a running launcher tells a second start of its install directory where its
// application is, and the second start's wait beside it: one install directory, one server.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "launcher/base/error.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/process_identity.h"
#include "launcher/server/readiness.h"

namespace qm {

/// What a record says: the port of the application, when that was written, and once the
/// launcher has started it, its server process.
struct RunningUrl {
  std::string portText;
  std::chrono::system_clock::time_point written;
  std::optional<platform::ProcessIdentity> server = std::nullopt;

  bool operator==(const RunningUrl&) const = default;
};

/// The record's text: the application URL, then the time of writing in milliseconds since the
/// Unix epoch, then with a server its process id and creation time, each on a line of its own
/// ending in LF, the numbers in decimal.
std::string formatRunningRecord(const RunningUrl& url);

/// The record read back: nothing unless `text` is exactly what formatRunningRecord() writes for a
/// port from 1 to 65535 (and a process id from 1). Only numbers are taken from the file: the URLs
/// are made from the port again, so no other text of the file ever reaches the browser opener.
std::optional<RunningUrl> parseRunningRecord(std::string_view text);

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

/// The line of a start that found its install directory's launcher running, for standard output.
std::string alreadyRunningLine(std::string_view applicationUrl);

/// This launcher's record: claimed at its start, written once its port is chosen, let go when it
/// ends or before the fatal exit's prompt. Not safe from two threads at once: its owner sees to
/// that.
class RunningRecord {
 public:
  /// The record at `path` (the install layout's), not yet claimed.
  explicit RunningRecord(std::string path) : path_(std::move(path)) {}

  /// The start's claim on the record, with the readiness probe, the system's clocks and the
  /// install wait's line. Returns true when another launcher runs there: its line has been
  /// written and the browser opened at its URL, or, when that never answered, the readiness
  /// warning written instead, and the start is over. Otherwise this launcher holds the record
  /// (when it could be made) until release().
  bool sendToRunningLauncher();

  /// Writes this launcher's URL into the record it holds, once its port is chosen.
  void publish(std::string_view portText);

  /// Adds the server this launcher started to the URL it published.
  void publishServer(const platform::ProcessIdentity& server);

  /// The server that the record named when this start took it from a launcher that was killed.
  const std::optional<platform::ProcessIdentity>& leftBehind() const { return left_; }

  /// Whether this launcher holds the record.
  bool held() const { return held_.has_value(); }

  /// Lets go of the record: a launcher at the fatal exit's prompt runs no server that a second
  /// start could be sent to. Later calls do nothing.
  void release() { held_.reset(); }

 private:
  void write();

  std::string path_;
  std::optional<platform::FileLock> held_;
  std::optional<RunningUrl> published_;
  std::optional<platform::ProcessIdentity> left_;
};

}  // namespace qm
