#include "launcher/server/shutdown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

TEST(ShutdownQueueTest, WaitBlocksUntilAnOfferFromAnotherThread) {
  ShutdownQueue queue;
  std::thread sender([&queue] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.offer(ConsoleEvent::kInterrupt);
  });
  EXPECT_EQ(queue.wait(), ConsoleEvent::kInterrupt);
  sender.join();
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

TEST(ShutdownQueueTest, AnOfferDuringTheTaskWaitsForItsEnd) {
  ShutdownQueue queue;
  std::atomic<bool> offered{false};
  std::thread sender;
  bool offeredDuringTask = true;
  EXPECT_TRUE(queue.runUnlessHeld([&] {
    sender = std::thread([&] {
      queue.offer(ConsoleEvent::kInterrupt);
      offered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    offeredDuringTask = offered;
  }));
  sender.join();
  EXPECT_FALSE(offeredDuringTask);
  EXPECT_TRUE(queue.waitFor(std::chrono::milliseconds(0)));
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
