// Errors of failed Win32 calls, in the system's own words (FormatMessageW).
#include "launcher/platform/win32/os_error.h"

#include <string>

#include "launcher/platform/win32/wide.h"

namespace qm::platform {

Error osError(std::string_view op, std::string_view subject, DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring_view wtext = n != 0 && text != nullptr ? std::wstring_view(text, n) : L"";
  while (!wtext.empty() && (wtext.back() == L'\n' || wtext.back() == L'\r' ||
                            wtext.back() == L' ' || wtext.back() == L'.')) {
    wtext.remove_suffix(1);
  }
  std::string reason = wtext.empty() ? "Windows error " + std::to_string(code) : toUtf8(wtext);
  if (text != nullptr) LocalFree(text);

  ErrorKind kind = ErrorKind::kOther;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH) {
    kind = ErrorKind::kNotExist;
  } else if (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
             code == ERROR_LOCK_VIOLATION) {
    // What a virus scanner's or an indexer's open handle causes: on a file, or, for a rename
    // or removal, on the folder or on any file inside it.
    kind = ErrorKind::kInUse;
  }
  if (subject.empty()) return Error::make(std::string(op) + ": " + reason, kind);
  return Error::aboutPath(std::string(op) + " ", std::string(subject), ": " + reason, kind);
}

}  // namespace qm::platform
