// The asynchronous proxy lookup of Windows 8 and later (WinHttpCreateProxyResolver), which a
// caller can give up at a bound: the synchronous WinHttpGetProxyForUrl cannot be interrupted.
#pragma once

#include <windows.h>
// winhttp.h needs the Windows types first.
#include <winhttp.h>

#include <chrono>
#include <optional>
#include <string>

#include "launcher/base/error.h"

namespace qm::platform {

/// What a proxy lookup with `options` answers for `url`, as a proxy script's list ("DIRECT",
/// "PROXY host:port", separated by "; "); the lookup is closed when no answer has come `within`
/// that time, and the wait ends there. Nothing where this system has no asynchronous lookup
/// (before Windows 8, or where WinHttpCreateProxyResolver answers
/// ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR, as Wine 8's always does), for the synchronous call.
std::optional<Result<std::string>> lookUpProxyAsync(const std::wstring& url,
                                                    WINHTTP_AUTOPROXY_OPTIONS& options,
                                                    std::chrono::milliseconds within);

/// The list text of a lookup's `result`: http proxies and DIRECT, in order; other kinds of
/// proxy (SOCKS, https) are left out.
std::string proxyListOf(const WINHTTP_PROXY_RESULT& result);

}  // namespace qm::platform
