// Processes opened by their id on Windows: one handle, which keeps the id from being given to
// another process while it is open, serves every question and the end. The token calls come
// from advapi32.dll, loaded at run time from the system folder.
#include "launcher/platform/process_identity.h"

#include <algorithm>
#include <memory>

#include "launcher/platform/win32/handle.h"
#include "launcher/platform/win32/os_error.h"
#include "launcher/platform/win32/system_library.h"
#include "launcher/platform/win32/wide.h"

namespace qm::platform {

namespace {

// The functions of advapi32.dll used here, filled by tokenCallsLoaded().
decltype(&::EqualSid) EqualSid = nullptr;
decltype(&::GetTokenInformation) GetTokenInformation = nullptr;
decltype(&::OpenProcessToken) OpenProcessToken = nullptr;

// Empty when the functions can be called; else what was missing.
const Error& tokenCallsLoaded() {
  static const Error loaded = [] {
    const Result<SystemLibrary>& lib = advapi32Library();
    if (!lib) return lib.error();
    FunctionBinder binder(*lib);
    binder.bind(EqualSid, "EqualSid");
    binder.bind(GetTokenInformation, "GetTokenInformation");
    binder.bind(OpenProcessToken, "OpenProcessToken");
    return binder.error();
  }();
  return loaded;
}

// The TOKEN_USER of the process open at `process` (with PROCESS_QUERY_LIMITED_INFORMATION).
Result<std::unique_ptr<unsigned char[]>> tokenUser(HANDLE process, std::string_view whose) {
  Handle token;
  {
    HANDLE h = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &h)) {
      return fail(osError("open the token of", whose, GetLastError()));
    }
    token.reset(h);
  }
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return fail(osError("read the user of", whose, GetLastError()));
  auto buffer = std::make_unique<unsigned char[]>(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) {
    return fail(osError("read the user of", whose, GetLastError()));
  }
  return buffer;
}

class Win32OpenedProcess final : public OpenedProcess {
 public:
  Win32OpenedProcess(Handle h, std::uint64_t id)
      : handle_(std::move(h)), subject_("process " + std::to_string(id)) {}

  Result<bool> ended() override {
    const DWORD status = WaitForSingleObject(handle_.get(), 0);
    if (status == WAIT_FAILED) return fail(osError("wait for", subject_, GetLastError()));
    return status == WAIT_OBJECT_0;
  }

  Result<std::uint64_t> creationTime() override {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(handle_.get(), &created, &exited, &kernel, &user)) {
      return fail(osError("GetProcessTimes", subject_, GetLastError()));
    }
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  }

  Result<std::string> programPath() override {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      DWORD size = static_cast<DWORD>(buffer.size());
      if (QueryFullProcessImageNameW(handle_.get(), 0, buffer.data(), &size)) {
        buffer.resize(size);
        return toUtf8(buffer);
      }
      const DWORD error = GetLastError();
      if (error != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= 32768) {
        return fail(osError("QueryFullProcessImageName", subject_, error));
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  Result<bool> ownedByThisUser() override {
    if (const Error& loaded = tokenCallsLoaded()) return fail(loaded);
    Result<std::unique_ptr<unsigned char[]>> theirs = tokenUser(handle_.get(), subject_);
    if (!theirs) return fail(theirs.error());
    Result<std::unique_ptr<unsigned char[]>> ours = tokenUser(GetCurrentProcess(), "this process");
    if (!ours) return fail(ours.error());
    return EqualSid(reinterpret_cast<TOKEN_USER*>(theirs->get())->User.Sid,
                    reinterpret_cast<TOKEN_USER*>(ours->get())->User.Sid) != FALSE;
  }

  Error terminate() override {
    if (!TerminateProcess(handle_.get(), 1)) {
      return osError("TerminateProcess", subject_, GetLastError());
    }
    return {};
  }

  bool waitForEnd(std::chrono::milliseconds timeout) override {
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
    return WaitForSingleObject(handle_.get(), static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
  }

 private:
  Handle handle_;
  std::string subject_;
};

}  // namespace

Result<std::unique_ptr<OpenedProcess>> openProcess(std::uint64_t id) {
  const std::string subject = "process " + std::to_string(id);
  // Ids are 32 bits; 0 is the idle process, which no program runs as.
  if (id == 0 || id > MAXDWORD) {
    return fail(Error::make("no process has the id " + std::to_string(id), ErrorKind::kNotExist));
  }
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                         static_cast<DWORD>(id));
  if (h == nullptr) {
    const DWORD error = GetLastError();
    Error e = osError("OpenProcess", subject, error);
    // A process that is not there is refused as a bad parameter.
    return fail(error == ERROR_INVALID_PARAMETER ? e.withKind(ErrorKind::kNotExist) : e);
  }
  return std::unique_ptr<OpenedProcess>(new Win32OpenedProcess(Handle(h), id));
}

}  // namespace qm::platform
