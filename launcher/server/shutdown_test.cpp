// Tests of the shutdown watcher and its queue.
#include "launcher/server/shutdown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qm {
namespace {

using platform::ConsoleEvent;

TEST(ShutdownQueueTest, KeepsOnlyTheFirstEvent) {
  ShutdownQueue queue;
  queue.offer(ConsoleEvent::kTerminate);
  queue.offer(ConsoleEvent::kInterrupt);
  EXPECT_EQ(queue.wait(), ConsoleEvent::kTerminate);
  EXPECT_EQ(queue.wait(), ConsoleEvent::kTerminate);
}

// A wait() that came back before the offer would find the flag still down: the sender holds
// back long enough for any early return to come first.
TEST(ShutdownQueueTest, WaitBlocksUntilAnOfferFromAnotherThread) {
  ShutdownQueue queue;
  std::atomic<bool> offered{false};
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    offered = true;
    queue.offer(ConsoleEvent::kTerminate);
  });
  const ConsoleEvent got = queue.wait();
  EXPECT_TRUE(offered) << "wait() came back before any offer";
  sender.join();
  EXPECT_EQ(got, ConsoleEvent::kTerminate);
}

TEST(ShutdownQueueTest, WaitForTellsWhetherAnEventCame) {
  ShutdownQueue queue;
  EXPECT_FALSE(queue.waitFor(std::chrono::milliseconds(10)));
  queue.offer(ConsoleEvent::kInterrupt);
  EXPECT_TRUE(queue.waitFor(std::chrono::milliseconds(0)));
}

TEST(ShutdownQueueTest, RunUnlessHeldSkipsTheTaskOnceAnEventIsHeld) {
  ShutdownQueue queue;
  int runs = 0;
  EXPECT_TRUE(queue.runUnlessHeld([&runs] { ++runs; }));
  queue.offer(ConsoleEvent::kInterrupt);
  EXPECT_FALSE(queue.runUnlessHeld([&runs] { ++runs; }));
  EXPECT_EQ(runs, 1);
}

// That an offer is still blocked can only be seen over a span of time: the task holds on
// until the offering thread is inside offer(), then gives it two seconds to come back. An
// offer that does not wait comes back at once and ends that wait early; one that waits cannot
// come back before the task ends, however slowly the machine runs.
TEST(ShutdownQueueTest, AnOfferDuringTheTaskWaitsForItsEnd) {
  ShutdownQueue queue;
  std::mutex mutex;
  std::condition_variable changed;
  bool offering = false;
  bool offerReturned = false;
  std::vector<std::string> order;
  std::thread sender;
  EXPECT_TRUE(queue.runUnlessHeld([&] {
    sender = std::thread([&] {
      {
        std::lock_guard lock(mutex);
        offering = true;
      }
      changed.notify_all();
      queue.offer(ConsoleEvent::kInterrupt);
      {
        std::lock_guard lock(mutex);
        offerReturned = true;
        order.push_back("offer returned");
      }
      changed.notify_all();
    });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return offering; });
    EXPECT_FALSE(changed.wait_for(lock, std::chrono::seconds(2), [&] { return offerReturned; }))
        << "offer() came back while the task was still running";
    order.push_back("task ended");
  }));
  sender.join();
  EXPECT_EQ(order, (std::vector<std::string>{"task ended", "offer returned"}));
  EXPECT_TRUE(queue.waitFor(std::chrono::milliseconds(0)));
  EXPECT_EQ(queue.wait(), ConsoleEvent::kInterrupt);
}

using platform::OutStream;
using Clock = std::chrono::steady_clock;
using Written = std::vector<std::pair<OutStream, std::string>>;

// The server as the watcher sees it: when it was terminated.
class RecordingProcess final : public platform::Process {
 public:
  Result<platform::ProcessEnd> wait() override { return platform::ProcessEnd{}; }
  bool waitFor(std::chrono::milliseconds) override { return false; }
  std::uint64_t id() const override { return 1; }
  void terminate() override {
    std::lock_guard lock(mutex);
    ++terminated;
    terminatedAt = Clock::now();
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  int terminated = 0;
  Clock::time_point terminatedAt;
};

// A console that records every write and, once a write holds `held`, takes no more: that
// write does not return until the case ends.
class Console {
 public:
  explicit Console(std::string held = {}) : held_(std::move(held)) {}
  ~Console() { release(); }

  ConsoleWriter writer() {
    return [this](OutStream stream, std::string_view text) {
      std::unique_lock lock(mutex_);
      if (!held_.empty() && text.find(held_) != std::string_view::npos) {
        holding_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
      }
      written_.emplace_back(stream, std::string(text));
    };
  }

  bool waitUntilHolding(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return holding_; });
  }

  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  Written written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  std::string held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
  Written written_;
};

const std::string kBanner =
    "\nQuillmoor is running at http://localhost:3000/app\n"
    "If a browser tab did not open automatically, copy the URL above and paste it into your "
    "browser.\n"
    "Close this window to stop the server.\n\n";
const std::string kWarning =
    "Warning: server did not respond within 60 seconds. The URL may not work yet.\n";
const std::string kShuttingDown = "\nShutting down...\n";

// A launcher whose console is `console`: its watcher, its main thread announcing the server and
// the system's thread delivering an event, each on a thread of the case's own, and the end of
// the launcher that the watcher asks for. A case that fails half-way still ends: the console
// lets its held write return and an event comes before the threads are joined, and only then
// is the output's thread joined.
class Launcher {
 public:
  explicit Launcher(Console& console) : console_(console), watch_(console.writer()) {
    threads_.emplace_back([this] { watch(watch_, server, [this] { set(ended_); }); });
  }
  ~Launcher() {
    console_.release();
    watch_.queue.offer(ConsoleEvent::kInterrupt);
    for (std::thread& t : threads_) t.join();
  }

  // The main thread's announcement; whether it came back within `timeout` and what it returned.
  std::optional<bool> announce(Readiness readiness, std::chrono::seconds timeout) {
    threads_.emplace_back([this, readiness] {
      // As the launch does it: the banner, then the browser when the server is ready.
      const bool announced = runUnlessShuttingDown(watch_, [&] {
        announceServer(watch_, "http://localhost:3000/app", readiness);
        if (readiness != Readiness::kReady) return;
        std::lock_guard lock(mutex_);
        ++opened_;
      });
      set(announced ? announcedTrue_ : announcedFalse_);
    });
    if (!waitFor(timeout, [this] { return announcedTrue_ || announcedFalse_; })) {
      return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    return announcedTrue_;
  }

  // The console handler's delivery of `event`: how long the offer took, or nothing when it did
  // not come back within `timeout`.
  std::optional<Clock::duration> deliver(ConsoleEvent event, std::chrono::seconds timeout) {
    const Clock::time_point start = Clock::now();
    deliveredFrom_ = start;
    threads_.emplace_back([this, event] {
      watch_.queue.offer(event);
      set(offered_);
    });
    if (!waitFor(timeout, [this] { return offered_; })) return std::nullopt;
    return Clock::now() - start;
  }

  // How long after the delivery began the server was terminated, or nothing within `timeout`.
  std::optional<Clock::duration> terminatedAfter(std::chrono::seconds timeout) {
    std::unique_lock lock(server.mutex);
    if (!server.changed.wait_for(lock, timeout, [this] { return server.terminated > 0; })) {
      return std::nullopt;
    }
    return server.terminatedAt - deliveredFrom_;
  }

  bool waitEnded(std::chrono::seconds timeout) {
    return waitFor(timeout, [this] { return ended_; });
  }

  int opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  RecordingProcess server;

 private:
  void set(bool& flag) {
    {
      std::lock_guard lock(mutex_);
      flag = true;
    }
    changed_.notify_all();
  }

  template <typename Predicate>
  bool waitFor(std::chrono::seconds timeout, Predicate met) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, met);
  }

  Console& console_;
  ShutdownWatch watch_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  bool offered_ = false;
  bool announcedTrue_ = false;
  bool announcedFalse_ = false;
  int opened_ = 0;
  Clock::time_point deliveredFrom_;
  std::vector<std::thread> threads_;
};

TEST(ShutDownTest, TerminatesTheServerBeforeEndingTheLauncher) {
  RecordingProcess server;
  ConsoleOutput output([](OutStream, std::string_view) {});
  int terminatedWhenEnded = -1;
  shutDown(server, output, [&] { terminatedWhenEnded = server.terminated; });
  EXPECT_EQ(terminatedWhenEnded, 1);
}

// No write the console holds up may keep an event from its delivery or the server from its
// termination for longer than this.
constexpr std::chrono::milliseconds kBound{200};

struct HeldWriteCase {
  const char* what;
  const char* held;
  Readiness readiness;
  ConsoleEvent event;
};

const HeldWriteCase kHeldWriteCases[] = {
    {"the banner", "Quillmoor is running", Readiness::kReady, ConsoleEvent::kTerminate},
    {"the warning", "Warning:", Readiness::kTimedOut, ConsoleEvent::kTerminate},
    {"the shutdown line", "Shutting down", Readiness::kReady, ConsoleEvent::kInterrupt},
};

TEST(ShutDownTest, AWriteTheConsoleHoldsUpDelaysNeitherTheEventNorTheTermination) {
  constexpr std::chrono::seconds kLong{5};
  for (const HeldWriteCase& c : kHeldWriteCases) {
    SCOPED_TRACE(c.what);
    Console console(c.held);
    Launcher launcher(console);
    EXPECT_EQ(launcher.announce(c.readiness, kLong), std::optional<bool>(true));
    if (c.held != std::string("Shutting down")) {
      ASSERT_TRUE(console.waitUntilHolding(kLong)) << "the write was never made";
    }
    std::optional<Clock::duration> delivered = launcher.deliver(c.event, kLong);
    ASSERT_TRUE(delivered) << "the event was not delivered";
    EXPECT_LT(*delivered, kBound);
    std::optional<Clock::duration> terminated = launcher.terminatedAfter(kLong);
    ASSERT_TRUE(terminated) << "the server was not terminated";
    EXPECT_LT(*terminated, kBound);
    EXPECT_TRUE(launcher.waitEnded(kLong)) << "the launcher did not end";
    EXPECT_TRUE(console.waitUntilHolding(std::chrono::seconds(0)));
    EXPECT_EQ(launcher.opened(), c.readiness == Readiness::kReady ? 1 : 0);
  }
}

TEST(ShutDownTest, AConsoleThatTakesEveryWriteShowsTheLinesAsTheyAre) {
  struct Case {
    Readiness readiness;
    Written expected;
  };
  const Case cases[] = {
      {Readiness::kReady, {{OutStream::kOutput, kBanner}, {OutStream::kOutput, kShuttingDown}}},
      {Readiness::kTimedOut,
       {{OutStream::kOutput, kBanner},
        {OutStream::kError, kWarning},
        {OutStream::kOutput, kShuttingDown}}},
  };
  for (const Case& c : cases) {
    Console console;
    {
      Launcher launcher(console);
      EXPECT_EQ(launcher.announce(c.readiness, std::chrono::seconds(5)), std::optional<bool>(true));
      ASSERT_TRUE(launcher.deliver(ConsoleEvent::kInterrupt, std::chrono::seconds(5)));
      ASSERT_TRUE(launcher.waitEnded(std::chrono::seconds(5)));
      EXPECT_EQ(launcher.server.terminated, 1);
      EXPECT_EQ(launcher.opened(), c.readiness == Readiness::kReady ? 1 : 0);
    }
    EXPECT_EQ(console.written(), c.expected);
  }
}

// After an event, neither the banner nor the browser may follow the watcher's line.
TEST(ShutDownTest, NoBannerOnceAnEventIsHeld) {
  Console console;
  {
    Launcher launcher(console);
    ASSERT_TRUE(launcher.deliver(ConsoleEvent::kInterrupt, std::chrono::seconds(5)));
    ASSERT_TRUE(launcher.waitEnded(std::chrono::seconds(5)));
    EXPECT_EQ(launcher.announce(Readiness::kReady, std::chrono::seconds(5)),
              std::optional<bool>(false));
    EXPECT_EQ(launcher.opened(), 0);
  }
  EXPECT_EQ(console.written(), (Written{{OutStream::kOutput, kShuttingDown}}));
}

}  // namespace
}  // namespace qm
