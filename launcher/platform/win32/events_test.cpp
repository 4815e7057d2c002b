// Tests of the console control handler: which event each control type becomes, what is passed
// on to the system, and which events hold the system's handler thread.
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
  bool holds;
};

const ControlCase kControlCases[] = {
    {CTRL_C_EVENT, "CTRL_C_EVENT", ConsoleEvent::kInterrupt, false},
    {CTRL_BREAK_EVENT, "CTRL_BREAK_EVENT", ConsoleEvent::kInterrupt, false},
    {CTRL_CLOSE_EVENT, "CTRL_CLOSE_EVENT", ConsoleEvent::kTerminate, true},
    {CTRL_LOGOFF_EVENT, "CTRL_LOGOFF_EVENT", ConsoleEvent::kTerminate, true},
    {CTRL_SHUTDOWN_EVENT, "CTRL_SHUTDOWN_EVENT", ConsoleEvent::kTerminate, true},
};

TEST(ConsoleControlHandlerTest, PassesEveryEventOnToTheSystemWhileNothingIsSubscribed) {
  for (const ControlCase& c : kControlCases) {
    EXPECT_EQ(consoleControlHandler(c.type), FALSE) << c.name;
  }
  // And again once the subscriber has gone.
  { Deliveries deliveries; }
  EXPECT_EQ(consoleControlHandler(CTRL_C_EVENT), FALSE);
  EXPECT_EQ(consoleControlHandler(CTRL_CLOSE_EVENT), FALSE);
}

TEST(ConsoleControlHandlerTest, AnEventThatMapsToNothingGoesToTheSystem) {
  Deliveries deliveries;
  EXPECT_EQ(consoleControlHandler(7), FALSE);
  EXPECT_EQ(consoleControlHandler(CTRL_C_EVENT), TRUE);
  EXPECT_EQ(deliveries.await(1), std::vector<ConsoleEvent>{ConsoleEvent::kInterrupt});
}

// Each event is given to the handler on a thread of its own, as the system does. A terminate
// event's thread must still be held a second after its delivery: returning would let the system
// end the launcher before the watcher has stopped the server. Held threads stay blocked until
// the test process ends.
TEST(ConsoleControlHandlerTest, DeliversEachEventAndHoldsTheThreadOfATerminateOne) {
  for (const ControlCase& c : kControlCases) {
    Deliveries deliveries;
    auto returned = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<std::atomic<BOOL>>(FALSE);
    const auto start = std::chrono::steady_clock::now();
    std::thread([type = c.type, returned, result] {
      result->store(consoleControlHandler(type));
      returned->store(true);
    }).detach();
    EXPECT_EQ(deliveries.await(1), std::vector<ConsoleEvent>{c.event}) << c.name;
    if (c.holds) {
      std::this_thread::sleep_for(1s);
      EXPECT_FALSE(returned->load()) << c.name << " let its thread return";
    } else {
      while (!returned->load() && std::chrono::steady_clock::now() - start < 10s) {
        std::this_thread::sleep_for(1ms);
      }
      EXPECT_TRUE(returned->load()) << c.name << " held its thread";
      EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << c.name;
      EXPECT_EQ(result->load(), TRUE) << c.name;
    }
  }
}

}  // namespace
}  // namespace qm::platform
