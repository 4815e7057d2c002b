// CreateFileW flags of files opened by name in a folder where someone else may have planted a
// link, kept here so that the tests can hold them to it.
#pragma once

#include <windows.h>

namespace qm::platform {

/// The install lock's flags and attributes: a link or other reparse point at its name is opened
/// itself instead of what it leads to (so a dangling one never makes a file where it points),
/// and is then refused.
inline constexpr DWORD kLockFileFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

}  // namespace qm::platform
