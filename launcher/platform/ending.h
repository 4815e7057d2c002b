// The ways out of the process that unwind nothing (std::terminate, a crash, a console event that
// nobody watches) and the one release call they make before it ends. The slot and the terminate
// handler are portable (ending.cpp); the crash filter, where the platform has one, lies in
// win32/ending.cpp.
#pragma once

#include <functional>

namespace qm::platform {

/// Makes `release` the call made before the process ends without unwinding the stack; an empty
/// one makes none. Replaces the call named before. Callable from any thread. `release` must be
/// idempotent and safe from any thread: it may run on a crashing or an ending thread.
void setEndingRelease(std::function<void()> release);

/// Makes the call that setEndingRelease named, if any. Callable from any thread; a replacement
/// under way on another thread is waited for a moment at most, so that a crash inside one never
/// keeps the process from ending.
void runEndingRelease();

/// Installs a terminate handler and, on Windows, an unhandled-exception filter that make the
/// ending release and then let the process end as it would have without them (the handler and
/// filter installed before, or the system's). Called once, at start.
void installEndingHandlers();

}  // namespace qm::platform
