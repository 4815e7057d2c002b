// The console control handler that win32/events.cpp installs, reachable by its tests.
#pragma once

#include <windows.h>

namespace qm::platform {

/// What the system calls, on a thread of its own, for each console control event: maps Ctrl-C
/// and Ctrl-Break to an interrupt and closing the window, logoff and shutdown to a terminate,
/// delivers it and then never returns, as the delivery ends the process. Returns FALSE, the
/// system's default handling, at once for an event that maps to nothing or while nothing is
/// subscribed.
BOOL WINAPI consoleControlHandler(DWORD type);

}  // namespace qm::platform
