// UTF-8 and UTF-16 conversion for the Win32 calls, and the API form of long paths.
#include "launcher/platform/win32/wide.h"

#include "launcher/base/path.h"

namespace qm::platform {

// Converts between UTF-8 and UTF-16 in two calls, one for the size and one to fill a string of
// exactly that length, and builds the file API's path form on top. Empty input returns early
// because the Win32 calls reject a length of zero.
std::wstring toWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring toApiPath(std::string_view path) {
  constexpr std::size_t kLongPath = 248;
  if (path.size() < kLongPath || !isAbsolutePath(path, PathStyle::kWindows)) return toWide(path);
  std::string clean = cleanPath(path, PathStyle::kWindows);
  if (clean.starts_with("\\\\?\\") || clean.starts_with("\\\\.\\")) return toWide(clean);
  // The prefix replaces the two leading backslashes: \\server\share becomes \\?\UNC\server\share.
  if (clean.starts_with("\\\\")) return L"\\\\?\\UNC\\" + toWide(clean.substr(2));
  return L"\\\\?\\" + toWide(clean);
}

}  // namespace qm::platform
