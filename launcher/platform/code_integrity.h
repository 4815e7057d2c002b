// Windows' code integrity settings that decide which of a program's files may load.
// Implemented in posix/code_integrity.cpp and win32/code_integrity.cpp.
#pragma once

namespace qm::platform {

/// Whether Smart App Control enforces its policy: the `VerifiedAndReputablePolicyState` value
/// under HKLM\SYSTEM\CurrentControlSet\Control\CI\Policy is 1 (0 is off, 2 evaluation only).
/// False where the value cannot be read, and on POSIX.
bool smartAppControlOn();

}  // namespace qm::platform
