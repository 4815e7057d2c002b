// The crash filter of POSIX systems: none. A crashing signal ends the process at once, and what
// the release puts back (the console's mode) exists only on Windows; the files' locks go with
// the process.

namespace qm::platform {

// Declared in ending.cpp, its only caller.
void installCrashFilter() {}

}  // namespace qm::platform
