#pragma once

#include <string>

namespace qm {

/// Hands `url` to the default browser through the platform's opener, found along the launcher's
/// own `PATH`, started with the launcher's environment and working directory and all standard
/// handles on the null device. It is not waited for (on POSIX a helper thread reaps it); every
/// failure is ignored.
void openBrowser(const std::string& url);

}  // namespace qm
