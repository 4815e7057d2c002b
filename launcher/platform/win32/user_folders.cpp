// User folders on Windows: the shell's known folders, asked of shell32.dll loaded from the
// system folder.
#include "launcher/platform/user_folders.h"

#include <windows.h>
// After windows.h.
#include <objbase.h>
#include <shlobj.h>

#include "launcher/base/function_binder.h"
#include "launcher/platform/win32/system_library.h"
#include "launcher/platform/win32/wide.h"

namespace qm::platform {

namespace {

// FOLDERID_Downloads, spelled out so that no import library is needed for it.
constexpr GUID kDownloadsFolderId = {
    0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};

struct ShellFunctions {
  decltype(&::SHGetKnownFolderPath) getKnownFolderPath = nullptr;
  decltype(&::CoTaskMemFree) taskMemFree = nullptr;
};

// The two functions, loaded once; nothing when either library or function is missing.
const ShellFunctions* shellFunctions() {
  static const std::optional<ShellFunctions> loaded = []() -> std::optional<ShellFunctions> {
    const Result<SystemLibrary>& shell = shell32Library();
    if (!shell) return std::nullopt;
    const Result<SystemLibrary>& ole = ole32Library();
    if (!ole) return std::nullopt;
    ShellFunctions f;
    FunctionBinder shellBinder(*shell);
    shellBinder.bind(f.getKnownFolderPath, "SHGetKnownFolderPath");
    FunctionBinder oleBinder(*ole);
    oleBinder.bind(f.taskMemFree, "CoTaskMemFree");
    if (shellBinder.error() || oleBinder.error()) return std::nullopt;
    return f;
  }();
  return loaded ? &*loaded : nullptr;
}

}  // namespace

std::optional<std::string> downloadsFolder() {
  const ShellFunctions* f = shellFunctions();
  if (f == nullptr) return std::nullopt;
  PWSTR path = nullptr;
  const HRESULT hr = f->getKnownFolderPath(kDownloadsFolderId, 0, nullptr, &path);
  // The buffer is the caller's to free even when the call fails.
  std::optional<std::string> folder;
  if (SUCCEEDED(hr) && path != nullptr && path[0] != L'\0') folder = toUtf8(path);
  f->taskMemFree(path);
  return folder;
}

}  // namespace qm::platform
