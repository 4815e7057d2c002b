// Whether a file carries a valid Authenticode signature, by WinVerifyTrust from wintrust.dll
// (loaded from the system folder), without any user interface and without revocation checks.
#include <windows.h>
// softpub.h and wintrust.h need the Windows types first.
#include <softpub.h>
#include <wintrust.h>

#include "launcher/platform/start_refusal.h"
#include "launcher/platform/win32/system_library.h"
#include "launcher/platform/win32/wide.h"

namespace qm::platform {

namespace {

using VerifyTrust = LONG(WINAPI*)(HWND, GUID*, LPVOID);

const Result<VerifyTrust>& verifyTrust() {
  static const Result<VerifyTrust> loaded = []() -> Result<VerifyTrust> {
    const Result<SystemLibrary>& lib = wintrustLibrary();
    if (!lib) return fail(lib.error());
    return lib->function<VerifyTrust>("WinVerifyTrust");
  }();
  return loaded;
}

}  // namespace

Signature fileSignature(const std::string& path) {
  // Without WinVerifyTrust the signature is unknown.
  if (!verifyTrust()) return Signature::kUnknown;
  VerifyTrust verify = *verifyTrust();
  const std::wstring wide = toApiPath(path);
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = wide.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  // Closing only frees the verification's state; its answer is already in `status`.
  (void)verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  switch (static_cast<DWORD>(status)) {
    case ERROR_SUCCESS:
      return Signature::kSigned;
    case static_cast<DWORD>(TRUST_E_NOSIGNATURE):
    case static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN):
    case static_cast<DWORD>(TRUST_E_PROVIDER_UNKNOWN):
      return Signature::kNotSigned;
    default:
      return Signature::kInvalid;
  }
}

}  // namespace qm::platform
