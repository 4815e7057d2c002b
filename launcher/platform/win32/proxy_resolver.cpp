// The asynchronous proxy lookup, closed at its bound.
#include "launcher/platform/win32/proxy_resolver.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "launcher/platform/win32/http_library.h"
#include "launcher/platform/win32/wide.h"

namespace qm::platform {

namespace {

// What the status callback and the waiting thread share. The callback gets a reference of its
// own as its context, so that a completion that comes after the waiter gave up (or while the
// closing resolver cancels it) finds the lookup still there.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  DWORD error = ERROR_SUCCESS;
};
using LookupRef = std::shared_ptr<Lookup>;

void CALLBACK lookupCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
  if (context == 0 || (status != WINHTTP_CALLBACK_STATUS_GETPROXYFORURL_COMPLETE &&
                       status != WINHTTP_CALLBACK_STATUS_REQUEST_ERROR)) {
    return;
  }
  // Each lookup completes once, with one of the two.
  const std::unique_ptr<LookupRef> held(reinterpret_cast<LookupRef*>(context));
  Lookup& lookup = **held;
  std::lock_guard lock(lookup.mutex);
  lookup.error = status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR
                     ? static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError
                     : ERROR_SUCCESS;
  lookup.finished = true;
  lookup.done.notify_all();
}

bool finishedWithin(Lookup& lookup, std::chrono::milliseconds within) {
  std::unique_lock lock(lookup.mutex);
  return lookup.done.wait_for(lock, within, [&] { return lookup.finished; });
}

// The resolver's answer once the lookup finished.
Result<std::string> resultOf(HINTERNET resolver, const Lookup& lookup) {
  if (lookup.error != ERROR_SUCCESS) {
    return fail(winHttpError("WinHttpGetProxyForUrlEx", lookup.error));
  }
  WINHTTP_PROXY_RESULT result{};
  if (DWORD err = WinHttpGetProxyResult(resolver, &result); err != ERROR_SUCCESS) {
    return fail(winHttpError("WinHttpGetProxyResult", err));
  }
  std::string list = proxyListOf(result);
  WinHttpFreeProxyResult(&result);
  return list;
}

}  // namespace

std::string proxyListOf(const WINHTTP_PROXY_RESULT& result) {
  std::string list;
  for (DWORD i = 0; i < result.cEntries; ++i) {
    const WINHTTP_PROXY_RESULT_ENTRY& entry = result.pEntries[i];
    std::string text;
    if (!entry.fProxy) {
      text = "DIRECT";
    } else if (entry.ProxyScheme == INTERNET_SCHEME_HTTP && entry.pwszProxy) {
      std::string host = toUtf8(entry.pwszProxy);
      if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
      text = "PROXY " + host + ":" + std::to_string(entry.ProxyPort);
    } else {
      continue;
    }
    list += (list.empty() ? "" : "; ") + text;
  }
  return list;
}

std::optional<Result<std::string>> lookUpProxyAsync(const std::wstring& url,
                                                    WINHTTP_AUTOPROXY_OPTIONS& options,
                                                    std::chrono::milliseconds within) {
  if (httpResolverLoaded()) return std::nullopt;
  Internet session(WinHttpOpen(L"Quillmoor-Launcher/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!session) return fail(winHttpError("WinHttpOpen", GetLastError()));
  if (WinHttpSetStatusCallback(
          session.get(), lookupCallback,
          WINHTTP_CALLBACK_FLAG_REQUEST_ERROR | WINHTTP_CALLBACK_FLAG_GETPROXYFORURL_COMPLETE,
          0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return fail(winHttpError("WinHttpSetStatusCallback", GetLastError()));
  }
  HINTERNET raw = nullptr;
  DWORD err = WinHttpCreateProxyResolver(session.get(), &raw);
  // Wine 8's resolver is a stub that answers this; on Windows it means the auto-proxy service
  // cannot be had, and the synchronous call runs the script itself.
  if (err == ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR) return std::nullopt;
  if (err != ERROR_SUCCESS) return fail(winHttpError("WinHttpCreateProxyResolver", err));
  // Closed before the session, on every way out: closing it ends a lookup still under way.
  const Internet resolver(raw);
  const LookupRef lookup = std::make_shared<Lookup>();
  auto context = std::make_unique<LookupRef>(lookup);
  err = WinHttpGetProxyForUrlEx(resolver.get(), url.c_str(), &options,
                                reinterpret_cast<DWORD_PTR>(context.get()));
  if (err != ERROR_IO_PENDING) return fail(winHttpError("WinHttpGetProxyForUrlEx", err));
  // The callback owns its reference from here on.
  static_cast<void>(context.release());
  if (!finishedWithin(*lookup, within)) {
    return fail(winHttpError("WinHttpGetProxyForUrlEx", ERROR_WINHTTP_TIMEOUT));
  }
  return resultOf(resolver.get(), *lookup);
}

}  // namespace qm::platform
