// The environment the server is started with: the child's entries with each name once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "launcher/base/error.h"
#include "launcher/platform/host.h"
#include "launcher/platform/process.h"

namespace qm {

/// The environment the server is started with: `entries` ("name=value") reduced so that each
/// name keeps only its last occurrence, at that occurrence's place, names compared without
/// regard to case when `ignoreCase`; then "SYSTEMROOT=<systemRoot>" appended when no entry
/// names it (case ignored) and `systemRoot` is given. Fails on an entry holding a NUL.
/// By default the names compare as the system compares them, with the system's SYSTEMROOT.
Result<std::vector<std::string>> serverEnvironment(
    const std::vector<std::string>& entries, bool ignoreCase = platform::envNamesIgnoreCase(),
    const std::optional<std::string>& systemRoot = platform::getEnv("SYSTEMROOT"));

}  // namespace qm
