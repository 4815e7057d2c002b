// Host facts: the platform's path style, separators and browser opener, and the unpacking
// threads. Implemented in posix/host.cpp and win32/host.cpp.
#pragma once

#include <span>
#include <string_view>

#include "launcher/base/path.h"

namespace qm::platform {

/// The path conventions of this platform.
PathStyle pathStyle();

/// The separator between folders in `PATH`.
char pathListSeparator();

/// Whether environment variable names are compared without regard to letter case.
bool envNamesIgnoreCase();

/// Whether a program search tries the extensions listed in `PATHEXT`.
bool searchUsesPathExt();

/// The command that hands a URL to the default browser: the program name (searched along
/// `PATH`) and the arguments that go before the URL.
std::span<const std::string_view> browserOpenerCommand();

/// How many threads unpack an archive side by side: one per processor the process may run on,
/// and on Windows more, since closing a freshly written file waits there while a scanner looks
/// at it.
unsigned unpackThreads();

}  // namespace qm::platform
