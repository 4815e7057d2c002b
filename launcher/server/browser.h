// The browser hand-off.
#pragma once

#include <string>

namespace qm {

/// Hands `url` to the default browser through the platform's opener, found along the launcher's
/// own `PATH`, started with the launcher's environment and working directory and all standard
/// handles on the null device. A detached thread searches, starts and reaps it, so this returns
/// at once; every failure is ignored.
void openBrowser(const std::string& url);

/// Like openBrowser, for a launcher that ends right after: returns once the opener has been
/// started (or could not be), so that it outlives the launcher. It is not waited for.
void openBrowserBeforeExit(const std::string& url);

}  // namespace qm
