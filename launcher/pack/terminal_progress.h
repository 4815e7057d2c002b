// The tool's progress line: on standard error, and only when that is a terminal, so that what a
// pipeline reads from standard output is the result alone.
#pragma once

#include "launcher/provision/progress.h"

namespace qm::pack {

/// A progress line on standard error, enabled when standard error is an interactive console.
provision::ProgressLine progressOnStandardError();

}  // namespace qm::pack
