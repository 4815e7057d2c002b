// The user's proxy settings on Windows, as WinHTTP reads them for the current user (the
// settings dialog's, which Internet Options shares), and proxy scripts run by WinHTTP: through
// the asynchronous lookup where the system has one, else the synchronous call.
#include "launcher/platform/system_proxy.h"

#include <windows.h>
// winhttp.h needs the Windows types first.
#include <winhttp.h>

#include "launcher/platform/auth_challenge.h"
#include "launcher/platform/win32/domain_membership.h"
#include "launcher/platform/win32/http_library.h"
#include "launcher/platform/win32/proxy_resolver.h"
#include "launcher/platform/win32/wide.h"

namespace qm::platform {

namespace {

// A text that WinHTTP allocated for the caller, who frees it with GlobalFree.
class GlobalText {
 public:
  GlobalText() = default;
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() {
    // Nothing is left to do when freeing fails.
    if (text_) static_cast<void>(GlobalFree(text_));
  }
  LPWSTR* out() { return &text_; }
  std::string utf8() const { return text_ ? toUtf8(text_) : std::string(); }

 private:
  LPWSTR text_ = nullptr;
};

}  // namespace

std::optional<SystemProxySettings> readSystemProxySettings() {
  if (httpProxySettingsLoaded()) return std::nullopt;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
  GlobalText script, proxy, bypass;
  *script.out() = config.lpszAutoConfigUrl;
  *proxy.out() = config.lpszProxy;
  *bypass.out() = config.lpszProxyBypass;
  return SystemProxySettings{config.fAutoDetect != FALSE, script.utf8(), proxy.utf8(),
                             bypass.utf8()};
}

Result<std::string> askProxyScript(const std::string& url, const std::string& scriptUrl,
                                   std::chrono::milliseconds within) {
  if (const Error& loaded = httpProxySettingsLoaded()) return fail(loaded);
  const std::wstring wideUrl = toWide(url);
  const std::wstring wideScript = toWide(scriptUrl);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (scriptUrl.empty()) {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = wideScript.c_str();
  }
  // A script server that asks for a sign-in gets the user's own as a proxy from the same
  // source would: whoever answers automatic detection outside a domain does not.
  options.fAutoLogonIfChallenged = mayGiveUserSignIn(
      scriptUrl.empty() ? ProxySource::kDetectedScript : ProxySource::kNamedScript,
      machineInDomain());
  if (std::optional<Result<std::string>> answer = lookUpProxyAsync(wideUrl, options, within)) {
    return std::move(*answer);
  }
  Internet session(WinHttpOpen(L"Quillmoor-Launcher/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail(winHttpError("WinHttpOpen", GetLastError()));
  WINHTTP_PROXY_INFO info{};
  if (!WinHttpGetProxyForUrl(session.get(), wideUrl.c_str(), &options, &info)) {
    return fail(winHttpError("WinHttpGetProxyForUrl", GetLastError()));
  }
  GlobalText proxy, bypass;
  *proxy.out() = info.lpszProxy;
  *bypass.out() = info.lpszProxyBypass;
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return std::string("DIRECT");
  return proxy.utf8();
}

}  // namespace qm::platform
