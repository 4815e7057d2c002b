// Port selection for the server.
#pragma once

#include <string>

#include "launcher/base/error.h"

namespace qm {

/// The first of the ten ports from `first` that nothing listens on, as decimal digits: a
/// listener can be opened on 127.0.0.1 and, where the machine has an IPv6 loopback, on ::1
/// (both are closed again at once). Fails with "no free port from <first> to <first + 9>" when
/// none of the ten is free.
Result<std::string> findFreePort(int first);

}  // namespace qm
