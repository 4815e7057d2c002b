// The ending release's slot and the terminate handler.
#include "launcher/platform/ending.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

namespace qm::platform {

namespace {

// Never destroyed: a crash or an ending thread may reach them while the process is ending.
std::timed_mutex& gMutex = *new std::timed_mutex;
std::shared_ptr<const std::function<void()>>& gRelease =
    *new std::shared_ptr<const std::function<void()>>;
std::terminate_handler gNextTerminate = nullptr;

[[noreturn]] void releaseThenTerminate() {
  runEndingRelease();
  // libstdc++'s own handler names the exception before it aborts.
  if (gNextTerminate != nullptr) gNextTerminate();
  std::abort();
}

}  // namespace

// The platform's part of installEndingHandlers, defined by each side (posix/ending.cpp,
// win32/ending.cpp): declared here, where its only caller is.
void installCrashFilter();

void setEndingRelease(std::function<void()> release) {
  auto next = release ? std::make_shared<const std::function<void()>>(std::move(release)) : nullptr;
  std::lock_guard lock(gMutex);
  gRelease = std::move(next);
}

void runEndingRelease() {
  std::shared_ptr<const std::function<void()>> release;
  {
    std::unique_lock lock(gMutex, std::chrono::milliseconds(200));
    if (!lock) return;
    release = gRelease;
  }
  if (release) (*release)();
}

void installEndingHandlers() {
  gNextTerminate = std::set_terminate(releaseThenTerminate);
  installCrashFilter();
}

}  // namespace qm::platform
