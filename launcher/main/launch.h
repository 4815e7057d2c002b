// The launch sequence.
#pragma once

namespace qm {

/// Runs the launch sequence once, top to bottom. Returns the exit code after the server has
/// ended by itself with status 0; a failure before the server start, and a server that ends
/// by itself otherwise, end the process through the fatal exit, and a console event while the
/// server runs ends it through the shutdown watcher.
int runLauncher();

}  // namespace qm
