// The text of the running record: what a launcher writes in it and what a second start reads
// back.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/platform/process_identity.h"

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

/// What a launcher's record holds until it has its port: a line that is no record. Not nothing: a
/// file cut to nothing and written again makes the next start's cut wait for its writeback on
/// ext4 (posix/filesystem.cpp).
inline constexpr std::string_view kNoUrlYet = "\n";

/// Far more than any record formatRunningRecord() writes.
inline constexpr std::size_t kRecordLimit = 128;

}  // namespace qm
