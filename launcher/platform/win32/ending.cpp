// The crash filter of Windows: an exception that no handler takes reaches the top-level filter
// before Windows Error Reporting ends the process.
#include "launcher/platform/ending.h"

#include <windows.h>

#include "launcher/platform/win32/crash_filter.h"

namespace qm::platform {

namespace {

LPTOP_LEVEL_EXCEPTION_FILTER gNextFilter = nullptr;

LONG WINAPI releaseThenCrash(EXCEPTION_POINTERS* info) {
  runEndingRelease();
  if (gNextFilter != nullptr) return gNextFilter(info);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void installCrashFilter() { gNextFilter = SetUnhandledExceptionFilter(releaseThenCrash); }

}  // namespace qm::platform
