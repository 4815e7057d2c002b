// The launch sequence.
#pragma once

#include "launcher/base/error.h"

namespace qm {

/// Runs one start, top to bottom (launch.cpp): claims the install directory, provisions the
/// runtimes, prepares the server's environment, starts the server, waits for it to answer,
/// announces it and opens the browser, and waits for its end. Returns the exit code when the
/// start is over without a failure (another launcher runs there, or the server ended by itself
/// with status 0), or the error that ends it, once everything the start held has been let go
/// of. A console event while the server runs ends the process through the shutdown watcher.
Result<int> runLauncher();

}  // namespace qm
