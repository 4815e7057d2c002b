// Tests of the console control handler: which event each control type becomes, what is passed
// on to the system, and that a delivered event holds the system's handler thread.
#include "launcher/platform/events.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "launcher/platform/ending.h"
#include "launcher/platform/win32/console_handler.h"

namespace qm::platform {
namespace {

using namespace std::chrono_literals;

// Collects what the handler delivers; unsubscribes when it goes away.
class Deliveries {
 public:
  Deliveries() {
    subscribeConsoleEvents([this](ConsoleEvent e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
      arrived_.notify_all();
    });
  }
  ~Deliveries() { unsubscribeConsoleEvents(); }

  // Waits, within a bound, until `count` events have arrived; returns them.
  std::vector<ConsoleEvent> await(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ConsoleEvent> events_;
};

struct ControlCase {
  DWORD type;
  const char* name;
  ConsoleEvent event;
};

const ControlCase kControlCases[] = {
    {CTRL_C_EVENT, "CTRL_C_EVENT", ConsoleEvent::kInterrupt},
    {CTRL_BREAK_EVENT, "CTRL_BREAK_EVENT", ConsoleEvent::kInterrupt},
    {CTRL_CLOSE_EVENT, "CTRL_CLOSE_EVENT", ConsoleEvent::kTerminate},
    {CTRL_LOGOFF_EVENT, "CTRL_LOGOFF_EVENT", ConsoleEvent::kTerminate},
    {CTRL_SHUTDOWN_EVENT, "CTRL_SHUTDOWN_EVENT", ConsoleEvent::kTerminate},
};

// Calls the handler on a thread of its own, as the system does; the flag turns true if the
// call returns. A held thread stays blocked until the test process ends.
std::shared_ptr<std::atomic<bool>> callOnItsOwnThread(DWORD type) {
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::thread([type, returned] {
    (void)consoleControlHandler(type);  // The result of a held call is never seen.
    returned->store(true);
  }).detach();
  return returned;
}

TEST(ConsoleControlHandlerTest, PassesEveryEventOnToTheSystemWhileNothingIsSubscribed) {
  for (const ControlCase& c : kControlCases) {
    EXPECT_EQ(consoleControlHandler(c.type), FALSE) << c.name;
  }
  // And again once the subscriber has gone.
  { Deliveries deliveries; }
  EXPECT_EQ(consoleControlHandler(CTRL_C_EVENT), FALSE);
  EXPECT_EQ(consoleControlHandler(CTRL_CLOSE_EVENT), FALSE);
}

// The system's default handling ends the process without unwinding anything: the ending release
// (the console's mode put back) comes first, before a subscription and after it, and a delivered
// event leaves it to the watcher.
TEST(ConsoleControlHandlerTest, MakesTheEndingReleaseBeforePassingAnEventOn) {
  std::atomic<int> releases{0};
  setEndingRelease([&releases] { ++releases; });
  for (const ControlCase& c : kControlCases) {
    const int before = releases;
    EXPECT_EQ(consoleControlHandler(c.type), FALSE) << c.name;
    EXPECT_EQ(releases, before + 1) << c.name;
  }
  EXPECT_EQ(consoleControlHandler(7), FALSE);
  EXPECT_EQ(releases, 5);
  {
    Deliveries deliveries;
    (void)callOnItsOwnThread(CTRL_C_EVENT);  // Held for good, as below.
    EXPECT_EQ(deliveries.await(1), std::vector<ConsoleEvent>{ConsoleEvent::kInterrupt});
    EXPECT_EQ(releases, 5);
  }
  EXPECT_EQ(consoleControlHandler(CTRL_CLOSE_EVENT), FALSE);
  EXPECT_EQ(releases, 6);
  setEndingRelease({});
}

TEST(ConsoleControlHandlerTest, AnEventThatMapsToNothingGoesToTheSystem) {
  Deliveries deliveries;
  EXPECT_EQ(consoleControlHandler(7), FALSE);
  // Only the Ctrl-C that follows is delivered.
  (void)callOnItsOwnThread(CTRL_C_EVENT);  // Its thread is held; that case is below.
  EXPECT_EQ(deliveries.await(1), std::vector<ConsoleEvent>{ConsoleEvent::kInterrupt});
}

// Every delivered event ends the launcher, and its thread must still be held a second after the
// delivery: returning from a terminate event lets the system end the launcher before the watcher
// has stopped the server, and a returning interrupt's thread can still be winding down when the
// watcher ends the process, which Wine does not survive every time.
TEST(ConsoleControlHandlerTest, DeliversEachEventAndHoldsItsThread) {
  for (const ControlCase& c : kControlCases) {
    Deliveries deliveries;
    auto returned = callOnItsOwnThread(c.type);
    EXPECT_EQ(deliveries.await(1), std::vector<ConsoleEvent>{c.event}) << c.name;
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(returned->load()) << c.name << " let its thread return";
  }
}

}  // namespace
}  // namespace qm::platform
