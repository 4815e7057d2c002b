// A server that an earlier start left running when its launcher was ended from outside: whether
// the process its running record names is that very server, and its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "launcher/base/error.h"
#include "launcher/platform/process_identity.h"

namespace qm {

/// How long a start waits for such a server to end once it has ended it.
inline constexpr std::chrono::milliseconds kLeftServerWait{5000};

/// The process queries of the check: the platform's, or a test's stand-ins.
struct ProcessQueries {
  /// Opens a process by its id (platform::openProcess).
  std::function<Result<std::unique_ptr<platform::OpenedProcess>>(std::uint64_t id)> open;
  /// Whether two paths name the very same file (platform::sameFile).
  std::function<bool(const std::string& a, const std::string& b)> sameFile;
};

/// The platform's queries.
ProcessQueries systemProcessQueries();

/// What the check of a recorded server did.
struct LeftServerEnd {
  enum class Outcome {
    /// The process is gone, or is not the server the record names: nothing was done to it.
    kUntouched,
    /// It was that server, and it has ended.
    kEnded,
    /// It was that server and was ended, but had not ended when the wait was over.
    kStillRunning,
    /// It was that server, and the system refused to end it: `error` says why.
    kRefused,
  };
  Outcome outcome = Outcome::kUntouched;
  Error error;
};

/// Ends the process that a record names as its server when it is that server, by every point:
/// its id and creation time are the recorded ones (the time asked first, since the system may
/// have given the id to another process since), it has not ended, it runs as this user, and
/// its program is the file `serverProgram` (this install directory's runtime, by whatever
/// path). The process is opened once, and every question and the end go to it; any question
/// that cannot be answered leaves it untouched. Once ended, it is waited for up to `wait`.
LeftServerEnd endLeftServer(const platform::ProcessIdentity& recorded,
                            const std::string& serverProgram, const ProcessQueries& queries,
                            std::chrono::milliseconds wait = kLeftServerWait);

/// What a start says about such a server, for standard output when it ended and for standard
/// error otherwise; nothing when the process was left untouched.
std::string leftServerLine(const platform::ProcessIdentity& recorded, const LeftServerEnd& end,
                           std::chrono::milliseconds wait = kLeftServerWait);

/// endLeftServer() with the platform's queries, and its line written to its stream.
void endServerLeftBehind(const platform::ProcessIdentity& recorded,
                         const std::string& serverProgram);

}  // namespace qm
