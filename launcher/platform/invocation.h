// What a command-line program is given: its arguments in UTF-8 and the folder it was started in,
// against which relative paths are read. Implemented in posix/invocation.cpp and
// win32/invocation.cpp.
#pragma once

#include <string>
#include <vector>

#include "launcher/base/error.h"

namespace qm::platform {

/// The process's command-line arguments in UTF-8, the program's name first. On POSIX the bytes
/// of `argv` as they are; on Windows the wide command line split by the C runtime's rules, since
/// `argv` there holds the arguments in the ANSI code page, which loses what it cannot spell.
std::vector<std::string> programArguments(int argc, char** argv);

/// `path` made absolute against the current folder and cleaned, without looking at what it
/// names (links are not followed).
Result<std::string> absolutePath(const std::string& path);

}  // namespace qm::platform
