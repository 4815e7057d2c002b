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

// The two functions, loaded once; the error names the library or function that is missing.
const Result<ShellFunctions>& shellFunctions() {
  static const Result<ShellFunctions> loaded = []() -> Result<ShellFunctions> {
    const Result<SystemLibrary>& shell = shell32Library();
    if (!shell) return fail(shell.error());
    const Result<SystemLibrary>& ole = ole32Library();
    if (!ole) return fail(ole.error());
    ShellFunctions f;
    FunctionBinder shellBinder(*shell);
    shellBinder.bind(f.getKnownFolderPath, "SHGetKnownFolderPath");
    FunctionBinder oleBinder(*ole);
    oleBinder.bind(f.taskMemFree, "CoTaskMemFree");
    if (const Error& e = shellBinder.error()) return fail(e);
    if (const Error& e = oleBinder.error()) return fail(e);
    return f;
  }();
  return loaded;
}

}  // namespace

std::optional<std::string> downloadsFolder() {
  // Without the calls there is no Downloads folder to name.
  const Result<ShellFunctions>& f = shellFunctions();
  if (!f) return std::nullopt;
  PWSTR path = nullptr;
  const HRESULT hr = f->getKnownFolderPath(kDownloadsFolderId, 0, nullptr, &path);
  // The buffer is the caller's to free even when the call fails.
  std::optional<std::string> folder;
  if (SUCCEEDED(hr) && path != nullptr && path[0] != L'\0') folder = toUtf8(path);
  f->taskMemFree(path);
  return folder;
}

}  // namespace qm::platform
