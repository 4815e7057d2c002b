// Processes opened by their id, for what a start asks about a server an earlier start left
// running: when it was created, its program, its user, and its end. Implemented in
// posix/process_identity.cpp and win32/process_identity.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "launcher/base/error.h"

namespace qm::platform {

/// What tells a process from every other that had its id before or has it later: the id, and
/// when the process was created, in the system's own unit (Windows: GetProcessTimes' creation
/// time, 100 ns units since 1601; Linux: the start time in clock ticks since boot, field 22 of
/// /proc/PID/stat). Two processes of one id never share a creation time; only equality of the
/// numbers means anything.
struct ProcessIdentity {
  std::uint64_t id = 0;
  std::uint64_t created = 0;

  bool operator==(const ProcessIdentity&) const = default;
};

/// One process, opened by its id once: every question and the end go to that very process,
/// which cannot be taken for another that gets its id later while this object lives (Windows:
/// one handle serves them all; Linux: its /proc folder held open, and a pidfd for the signal
/// where the kernel has them).
class OpenedProcess {
 public:
  virtual ~OpenedProcess() = default;

  /// Whether the process has ended (it may still be there for its parent to collect).
  virtual Result<bool> ended() = 0;

  /// When it was created, as ProcessIdentity::created.
  virtual Result<std::uint64_t> creationTime() = 0;

  /// The full path of the program it runs, as the system names it.
  virtual Result<std::string> programPath() = 0;

  /// Whether it runs as the user this process runs as.
  virtual Result<bool> ownedByThisUser() = 0;

  /// Ends it forcibly, as the shutdown watcher ends a server (TerminateProcess with status 1,
  /// SIGKILL).
  virtual Error terminate() = 0;

  /// Waits at most `timeout` for it to end; true once it has.
  virtual bool waitForEnd(std::chrono::milliseconds timeout) = 0;
};

/// Opens the process of id `id`; the error's kind is kNotExist when there is none.
Result<std::unique_ptr<OpenedProcess>> openProcess(std::uint64_t id);

}  // namespace qm::platform
