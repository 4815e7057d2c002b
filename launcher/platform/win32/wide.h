// Private helpers of the Win32 implementations: UTF-8 to UTF-16 and back, at the call, and the API
// form of long paths.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace qm::platform {

/// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring toWide(std::string_view utf8);

/// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string toUtf8(std::wstring_view wide);

/// `path` in the form to hand to a file API: absolute paths of 248 characters or more get the
/// extended-length prefix (`\\?\`, or `\\?\UNC\` for a UNC path), since below that length
/// CreateDirectoryW already fails on paths that leave no room for an 8.3 file name.
std::wstring toApiPath(std::string_view path);

}  // namespace qm::platform
