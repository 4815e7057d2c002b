// Tests of the check of a server left running: through stood-in process queries, a process is
// ended only when every point matches the record, one mismatch at a time leaves it alone, and
// what the start says of each end.
#include "launcher/server/left_server.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qm {
namespace {

using namespace std::chrono_literals;
using Outcome = LeftServerEnd::Outcome;

constexpr platform::ProcessIdentity kRecorded{4242, 133'790'000'000'000'000};
const std::string kNode = "/opt/Quillmoor/node/bin/node";

// What the stood-in process answers, and what was done to it.
struct Answers {
  // The defaults match kRecorded and kNode on every point, so a case that changes one field tests
  // that point alone.
  std::uint64_t id = kRecorded.id;
  Result<std::uint64_t> created = kRecorded.created;
  Result<bool> ended = false;
  Result<bool> own = true;
  Result<std::string> program = kNode;
  // Left empty, it means that terminate() succeeds.
  Error refusal;
  bool endsWhenTerminated = true;
};

struct Log {
  int opened = 0;
  int terminated = 0;
  // Each timeout asked for, in order; empty shows that no wait took place.
  std::vector<std::chrono::milliseconds> waits;
};

class StoodInProcess final : public platform::OpenedProcess {
 public:
  // The log is held by reference because endLeftServer() destroys the process before it returns,
  // while the test reads the log afterwards. The log must therefore outlive the queries.
  StoodInProcess(const Answers& answers, Log& log) : answers_(answers), log_(log) {}
  Result<bool> ended() override { return answers_.ended; }
  Result<std::uint64_t> creationTime() override { return answers_.created; }
  Result<std::string> programPath() override { return answers_.program; }
  Result<bool> ownedByThisUser() override { return answers_.own; }
  Error terminate() override {
    // Counted before the answer, so a refused attempt is recorded too.
    ++log_.terminated;
    return answers_.refusal;
  }
  bool waitForEnd(std::chrono::milliseconds timeout) override {
    log_.waits.push_back(timeout);
    // Without an earlier terminate() the process never ends, so code that only waited would get
    // false and report kStillRunning.
    return log_.terminated > 0 && answers_.endsWhenTerminated;
  }

 private:
  Answers answers_;
  Log& log_;
};

ProcessQueries queriesOf(const Answers& answers, Log& log) {
  // The answers are copied into the query, so changes a test makes to its own after this call have
  // no effect.
  return ProcessQueries{
      [answers, &log](std::uint64_t id) -> Result<std::unique_ptr<platform::OpenedProcess>> {
        // With `id` changed to 4243, the recorded 4242 finds no process, and the open count stays
        // at zero.
        if (id != answers.id) {
          return fail(Error::make("no process has the id", ErrorKind::kNotExist));
        }
        ++log.opened;
        return std::unique_ptr<platform::OpenedProcess>(new StoodInProcess(answers, log));
      },
      // Another spelling of the runtime's path names it too, as a link would.
      [](const std::string& a, const std::string& b) {
        // Two different strings can name one file here, which a plain comparison of paths in the
        // code under test would miss.
        const auto runtime = [](const std::string& p) {
          return p == kNode || p == "/usr/lib/node-real";
        };
        return a == b || (runtime(a) && runtime(b));
      }};
}

// The cases with an unknown answer use this to tell a question that failed from one answered with
// a mismatch; both must leave the process alone.
Error failure() { return Error::make("the system cannot tell"); }

struct MismatchCase {
  const char* name;
  // A plain function pointer is enough, since the lambdas in the table capture nothing.
  void (*change)(Answers&);
};

class LeftServerMismatchTest : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(LeftServerMismatchTest, LeavesTheProcessAlone) {
  Answers answers;
  // Applied before queriesOf() copies the answers; later it would change nothing.
  GetParam().change(answers);
  Log log;
  const LeftServerEnd end = endLeftServer(kRecorded, kNode, queriesOf(answers, log), 5s);
  EXPECT_EQ(end.outcome, Outcome::kUntouched);
  // The outcome alone would not show that the process was spared, so the log is checked for an end
  // and for a wait as well.
  EXPECT_EQ(log.terminated, 0);
  EXPECT_TRUE(log.waits.empty());
  EXPECT_EQ(leftServerLine(kRecorded, end), "");
}

// The cases follow the order of the checks: id, creation time, end, user, program. Each point past
// the id has a case for a wrong answer and one for a failed query.
INSTANTIATE_TEST_SUITE_P(
    Points, LeftServerMismatchTest,
    ::testing::Values(
        MismatchCase{"no_process_of_that_id", [](Answers& a) { a.id = 4243; }},
        // The id given to a process started since: its creation time is another.
        MismatchCase{"another_creation_time",
                     [](Answers& a) { a.created = kRecorded.created + 1; }},
        MismatchCase{"creation_time_unknown", [](Answers& a) { a.created = fail(failure()); }},
        MismatchCase{"ended_already", [](Answers& a) { a.ended = true; }},
        MismatchCase{"end_unknown", [](Answers& a) { a.ended = fail(failure()); }},
        MismatchCase{"another_users", [](Answers& a) { a.own = false; }},
        MismatchCase{"user_unknown", [](Answers& a) { a.own = fail(failure()); }},
        MismatchCase{"another_program", [](Answers& a) { a.program = "/usr/bin/sleep"; }},
        // The same runtime's program in another install directory.
        MismatchCase{"another_install_directorys_runtime",
                     [](Answers& a) { a.program = "/opt/Other/node/bin/node"; }},
        MismatchCase{"program_unknown", [](Answers& a) { a.program = fail(failure()); }}),
    [](const ::testing::TestParamInfo<MismatchCase>& p) { return std::string(p.param.name); });

TEST(LeftServerTest, TheRecordedServerIsEndedAndWaitedFor) {
  // The second path differs from kNode as text but is the same file to the stood-in query, so both
  // must lead to the end.
  for (const char* program : {kNode.c_str(), "/usr/lib/node-real"}) {
    Answers answers;
    answers.program = std::string(program);
    Log log;
    const LeftServerEnd end = endLeftServer(kRecorded, kNode, queriesOf(answers, log), 5s);
    EXPECT_EQ(end.outcome, Outcome::kEnded) << program;
    // One open shows that the questions and the end went to the same process, rather than to
    // whatever held the id at a second look.
    EXPECT_EQ(log.opened, 1);
    EXPECT_EQ(log.terminated, 1);
    // The caller's timeout must arrive unchanged, and only once.
    EXPECT_EQ(log.waits, std::vector<std::chrono::milliseconds>{5s});
    EXPECT_EQ(leftServerLine(kRecorded, end),
              "Ended the Quillmoor server (process 4242) that an earlier start left running "
              "without its launcher.\n");
  }
}

TEST(LeftServerTest, AServerThatOutlastsTheWaitIsNamedAndTheStartGoesOn) {
  Answers answers;
  // terminate() still succeeds here; only the wait reports failure, which sets kStillRunning apart
  // from kRefused.
  answers.endsWhenTerminated = false;
  Log log;
  const LeftServerEnd end = endLeftServer(kRecorded, kNode, queriesOf(answers, log), 5s);
  EXPECT_EQ(end.outcome, Outcome::kStillRunning);
  EXPECT_EQ(log.terminated, 1);
  // The line gets the same 5s as the call above, from which it takes its "5 seconds".
  EXPECT_EQ(leftServerLine(kRecorded, end, 5s),
            "Warning: the Quillmoor server (process 4242) that an earlier start left running "
            "without its launcher was ended but still runs after 5 seconds.\n");
}

TEST(LeftServerTest, ARefusedEndSaysWhyWithItsControlsEscaped) {
  Answers answers;
  // The carriage return and line feed at the end come out as the visible text \x0D\x0A, leaving
  // the line's own newline as the only real one.
  answers.refusal = Error::make("TerminateProcess process 4242: Access is denied.\r\n");
  Log log;
  const LeftServerEnd end = endLeftServer(kRecorded, kNode, queriesOf(answers, log), 5s);
  EXPECT_EQ(end.outcome, Outcome::kRefused);
  // A process that could not be ended is not waited for, so a refusal costs the start no delay.
  EXPECT_TRUE(log.waits.empty());
  EXPECT_EQ(leftServerLine(kRecorded, end),
            "Warning: cannot end the Quillmoor server (process 4242) that an earlier start left "
            "running without its launcher: TerminateProcess process 4242: Access is "
            "denied.\\x0D\\x0A\n");
}

}  // namespace
}  // namespace qm
