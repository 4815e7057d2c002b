// The check and the end of a server left running by a launcher that was ended from outside.
#include "launcher/server/left_server.h"

#include <utility>

#include "launcher/base/text.h"
#include "launcher/platform/console.h"
#include "launcher/platform/filesystem.h"

namespace qm {

namespace {

using Outcome = LeftServerEnd::Outcome;

// Whether `process` is the recorded server by every point but its id, which opened it.
bool isRecordedServer(platform::OpenedProcess& process, const platform::ProcessIdentity& recorded,
                      const std::string& serverProgram, const ProcessQueries& queries) {
  Result<std::uint64_t> created = process.creationTime();
  // An unanswered question counts as a mismatch, here and at each point below, so doubt never
  // leads to an end.
  if (!created || *created != recorded.created) return false;
  Result<bool> ended = process.ended();
  if (!ended || *ended) return false;
  Result<bool> own = process.ownedByThisUser();
  if (!own || !*own) return false;
  Result<std::string> program = process.programPath();
  return program && queries.sameFile(*program, serverProgram);
}

// How the lines name the server.
constexpr std::string_view kServer =
    "the Quillmoor server (process %s) that an earlier start left running without its launcher";

}  // namespace

ProcessQueries systemProcessQueries() {
  return ProcessQueries{platform::openProcess, platform::sameFile};
}

LeftServerEnd endLeftServer(const platform::ProcessIdentity& recorded,
                            const std::string& serverProgram, const ProcessQueries& queries,
                            std::chrono::milliseconds wait) {
  Result<std::unique_ptr<platform::OpenedProcess>> process = queries.open(recorded.id);
  // The empty result is kUntouched with no error. An id that cannot be opened ends the check
  // before the process is dereferenced.
  if (!process || !isRecordedServer(**process, recorded, serverProgram, queries)) return {};
  // An Error tests true when it holds a failure, so a refusal returns here and is never waited on.
  if (Error refused = (*process)->terminate()) return {Outcome::kRefused, std::move(refused)};
  return {(*process)->waitForEnd(wait) ? Outcome::kEnded : Outcome::kStillRunning, {}};
}

std::string leftServerLine(const platform::ProcessIdentity& recorded, const LeftServerEnd& end,
                           std::chrono::milliseconds wait) {
  const std::string id = std::to_string(recorded.id);
  // The phrase is filled first and then inserted whole into each line below: id 4242 gives "the
  // Quillmoor server (process 4242) that ...".
  const std::string server = formatText(kServer, {id});
  switch (end.outcome) {
    case Outcome::kUntouched:
      return {};
    case Outcome::kEnded:
      return formatText("Ended %s.\n", {server});
    case Outcome::kStillRunning: {
      // The cast drops fractions: 5000 ms is told as 5 seconds, 1500 ms as 1.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
      return formatText("Warning: %s was ended but still runs after %s seconds.\n",
                        {server, std::to_string(seconds)});
    }
    case Outcome::kRefused:
      // The system's message may end in a line break; escaped, it stays within this one line.
      return formatText("Warning: cannot end %s: %s\n",
                        {server, escapeControls(end.error.message())});
  }
  // Every outcome returns above; this covers a value outside the enumeration.
  return {};
}

void endServerLeftBehind(const platform::ProcessIdentity& recorded,
                         const std::string& serverProgram) {
  // Both calls leave the wait to its default, so the seconds in the line are those really waited.
  // A caller passing its own wait to one must pass it to the other.
  const LeftServerEnd end = endLeftServer(recorded, serverProgram, systemProcessQueries());
  const std::string line = leftServerLine(recorded, end);
  // An untouched process gives an empty line, and nothing is written.
  if (line.empty()) return;
  platform::writeText(
      end.outcome == Outcome::kEnded ? platform::OutStream::kOutput : platform::OutStream::kError,
      line);
}

}  // namespace qm
