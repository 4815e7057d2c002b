// The record by which a running launcher tells a second start of its install directory where its
// application is: one install directory, one server.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "launcher/platform/filesystem.h"
#include "launcher/platform/process_identity.h"

namespace qm {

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
  /// What publish() and publishServer() gave: nothing published until the port is set.
  std::optional<std::string> port_;
  std::chrono::system_clock::time_point written_;
  std::optional<platform::ProcessIdentity> server_;
  std::optional<platform::ProcessIdentity> left_;
};

}  // namespace qm
