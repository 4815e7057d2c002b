// Tests of the shutdown watcher and its queue.
#include "launcher/server/shutdown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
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

class RecordingProcess final : public platform::Process {
 public:
  Result<platform::ProcessEnd> wait() override { return platform::ProcessEnd{}; }
  bool waitFor(std::chrono::milliseconds) override { return false; }
  void terminate() override { ++terminated; }
  int terminated = 0;
};

TEST(ShutDownTest, TerminatesTheServerBeforeEndingTheLauncher) {
  RecordingProcess server;
  int terminatedWhenEnded = -1;
  shutDown(server, [&] { terminatedWhenEnded = server.terminated; });
  EXPECT_EQ(terminatedWhenEnded, 1);
}

}  // namespace
}  // namespace qm
