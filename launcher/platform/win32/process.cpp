// The process service for Windows: the environment, CreateProcessW with only the standard handles
// inherited, waiting and terminating.
#include "launcher/platform/process.h"

#include <algorithm>
#include <vector>

#include "launcher/base/cmdline.h"
#include "launcher/base/text.h"
#include "launcher/platform/start_refusal.h"
#include "launcher/platform/win32/handle.h"
#include "launcher/platform/win32/os_error.h"
#include "launcher/platform/win32/wide.h"

namespace qm::platform {

Result<std::string> executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail(osError("GetModuleFileName", "", GetLastError()));
    // A result that fills the buffer may have been cut short.
    if (n < buffer.size()) {
      buffer.resize(n);
      return toUtf8(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> getEnv(std::string_view name) {
  std::wstring wname = toWide(name);
  std::wstring buffer(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n =
        GetEnvironmentVariableW(wname.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      return toUtf8(buffer);
    }
    buffer.resize(n);
  }
}

Error setEnv(std::string_view name, std::string_view value) {
  if (!SetEnvironmentVariableW(toWide(name).c_str(), toWide(value).c_str())) {
    return osError("setenv", name, GetLastError());
  }
  return {};
}

std::vector<std::string> environmentSnapshot() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* p = block; *p != L'\0';) {
    std::wstring_view entry(p);
    out.push_back(toUtf8(entry));
    p += entry.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return out;
}

namespace {

class Win32Process final : public Process {
 public:
  explicit Win32Process(Handle h) : handle_(std::move(h)) {}
  Result<ProcessEnd> wait() override {
    if (WaitForSingleObject(handle_.get(), INFINITE) != WAIT_OBJECT_0) {
      return fail(osError("WaitForSingleObject", "", GetLastError()));
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(handle_.get(), &code)) {
      return fail(osError("GetExitCodeProcess", "", GetLastError()));
    }
    return ProcessEnd{false, static_cast<std::uint32_t>(code)};
  }
  bool waitFor(std::chrono::milliseconds timeout) override {
    auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
    return WaitForSingleObject(handle_.get(), static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
  }
  void terminate() override { TerminateProcess(handle_.get(), 1); }
  std::uint64_t id() const override { return GetProcessId(handle_.get()); }

 private:
  Handle handle_;
};

// Owns an initialised PROC_THREAD_ATTRIBUTE_LIST.
class AttributeList {
 public:
  ~AttributeList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  Error init(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      return osError("InitializeProcThreadAttributeList", "", GetLastError());
    }
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                   count * sizeof(HANDLE), nullptr, nullptr)) {
      return osError("UpdateProcThreadAttribute", "", GetLastError());
    }
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

Result<Handle> openNullDevice(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(osError("open", "NUL", GetLastError()));
  return Handle(h);
}

// An inheritable copy of one of the launcher's own standard handles, or an empty handle when
// the launcher has none there.
Result<Handle> inheritableCopy(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return Handle();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return fail(osError("DuplicateHandle", "", GetLastError()));
  }
  return Handle(copy);
}

// CreateProcessW takes a program and a working directory of less than MAX_PATH characters
// only, and neither in the extended-length form; a deeper path is reached through its 8.3
// short name where the volume has them.
std::wstring shortFormForCreateProcess(const std::string& path) {
  std::wstring api = toApiPath(path);
  if (!api.starts_with(L"\\\\?\\")) return api;
  DWORD n = GetShortPathNameW(api.c_str(), nullptr, 0);
  if (n == 0) return api;
  std::wstring shortName(n, L'\0');
  n = GetShortPathNameW(api.c_str(), shortName.data(), n);
  if (n == 0 || n >= shortName.size()) return api;
  shortName.resize(n);
  if (shortName.starts_with(L"\\\\?\\UNC\\")) {
    shortName = L"\\\\" + shortName.substr(8);
  } else if (shortName.starts_with(L"\\\\?\\")) {
    shortName = shortName.substr(4);
  }
  return shortName.size() < MAX_PATH ? shortName : api;
}

}  // namespace

Result<std::unique_ptr<Process>> startProcess(const ProcessOptions& options) {
  std::vector<std::string> argv{options.program};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  if (firstWithNul(argv)) return fail(Error::make("argument contains a NUL character"));
  // The command line names the program as CreateProcessW is given it.
  std::wstring program = shortFormForCreateProcess(options.program);
  argv[0] = toUtf8(program);
  std::wstring commandLine = toWide(buildWindowsCommandLine(argv));

  std::wstring envBlock;
  if (options.environment) {
    if (firstWithNul(*options.environment)) {
      return fail(Error::make("environment entry contains a NUL character"));
    }
    for (const std::string& e : *options.environment) {
      envBlock += toWide(e);
      envBlock.push_back(L'\0');
    }
    // An empty block still needs its terminating pair of NULs.
    if (envBlock.empty()) envBlock.push_back(L'\0');
    envBlock.push_back(L'\0');
  }

  Result<Handle> in = openNullDevice(GENERIC_READ);
  if (!in) return fail(in.error());
  Result<Handle> out = options.output == Output::kNull ? openNullDevice(GENERIC_WRITE)
                                                       : inheritableCopy(STD_OUTPUT_HANDLE);
  if (!out) return fail(out.error());
  Result<Handle> err = options.output == Output::kNull ? openNullDevice(GENERIC_WRITE)
                                                       : inheritableCopy(STD_ERROR_HANDLE);
  if (!err) return fail(err.error());

  // Only the three standard handles are inherited, not whatever else the launcher has open.
  HANDLE inherit[3];
  std::size_t count = 0;
  for (const Handle* h : {&*in, &*out, &*err}) {
    if (h->valid()) inherit[count++] = h->get();
  }
  AttributeList attributes;
  if (Error e = attributes.init(inherit, count)) return fail(e);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in->get();
  si.StartupInfo.hStdOutput = out->get();
  si.StartupInfo.hStdError = err->get();
  si.lpAttributeList = attributes.get();

  std::wstring directory = shortFormForCreateProcess(options.workingDirectory);
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                      options.environment ? envBlock.data() : nullptr,
                      directory.empty() ? nullptr : directory.c_str(), &si.StartupInfo, &pi)) {
    const DWORD code = GetLastError();
    Error refused = osError("start", options.program, code);
    if (!isStartRefusal(code)) return fail(refused);
    return fail(refused.withAdvice(startRefusalAdvice(code, options.program)));
  }
  CloseHandle(pi.hThread);
  return std::unique_ptr<Process>(new Win32Process(Handle(pi.hProcess)));
}

// ExitProcess first stops the other threads and runs the DLLs' detach code; called from the
// shutdown watcher under Wine, about one end in fifteen then came out as killed by SIGKILL
// instead of the exit code. The launcher keeps nothing that needs that work (no buffered
// output, no file half written), so it ends at once; ExitProcess is the fallback.
void exitProcess(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace qm::platform
