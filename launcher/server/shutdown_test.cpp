#include "launcher/server/shutdown.h"

#include <gtest/gtest.h>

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

class RecordingProcess final : public platform::Process {
 public:
  void wait() override {}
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
