// The crash filter of Windows, the platform's part of installEndingHandlers (ending.h): private to
// this side, which installs it, and to its tests.
#pragma once

namespace qm::platform {

/// Installs an unhandled-exception filter that makes the ending release, then hands the exception
/// to the filter installed before it (or lets Windows end the process). Called once, at start.
void installCrashFilter();

}  // namespace qm::platform
