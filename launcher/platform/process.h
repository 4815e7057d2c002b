// Process service: the own executable, the environment, starting, waiting for and ending processes.
// Implemented in posix/process.cpp and win32/process.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/error.h"

namespace qm::platform {

/// The path of the running executable, as the system reports it.
Result<std::string> executablePath();

/// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> getEnv(std::string_view name);

/// Sets an environment variable of this process.
Error setEnv(std::string_view name, std::string_view value);

/// This process's environment as "name=value" entries, in the order the system keeps them.
std::vector<std::string> environmentSnapshot();

/// Where a started process's output goes.
enum class Output {
  /// The launcher's own stream.
  kInherit,
  /// The null device.
  kNull,
};

/// How to start a process. Standard input is always the null device.
struct ProcessOptions {
  /// The program, by full path; it is not searched for.
  std::string program;
  /// The arguments after the program name.
  std::vector<std::string> args;
  /// The working directory; empty for the launcher's own.
  std::string workingDirectory;
  /// "name=value" entries, or nothing for the launcher's own environment.
  std::optional<std::vector<std::string>> environment;
  Output output = Output::kInherit;
};

/// How a process ended.
struct ProcessEnd {
  /// True when a signal ended it (POSIX only); false when it exited with a status.
  bool bySignal = false;
  /// The exit status (on Windows the whole 32-bit value, which may be an NTSTATUS such as
  /// 0xC0000005), or the number of the signal.
  std::uint32_t code = 0;

  friend bool operator==(const ProcessEnd&, const ProcessEnd&) = default;
};

/// A started process. Destroying the object releases the handle (on POSIX it reaps a process
/// that has ended); it does not end the process.
class Process {
 public:
  virtual ~Process() = default;

  /// Blocks until the process has ended and tells how. Safe to call while another thread may
  /// terminate it, and more than once.
  [[nodiscard]] virtual Result<ProcessEnd> wait() = 0;

  /// Waits at most `timeout` for the process to end; true when it has ended. A zero timeout
  /// only asks.
  virtual bool waitFor(std::chrono::milliseconds timeout) = 0;

  /// Ends the process forcibly, that process alone. Errors are ignored.
  virtual void terminate() = 0;

  /// The process's id, which the system gives no other process while this object lives.
  virtual std::uint64_t id() const = 0;
};

/// Starts a process and does not wait for it.
Result<std::unique_ptr<Process>> startProcess(const ProcessOptions& options);

/// Ends this process at once with `code`, from any thread.
[[noreturn]] void exitProcess(int code);

}  // namespace qm::platform
