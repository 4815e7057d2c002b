// Why WinHTTP refused a server's certificate: the secure-failure flags of its status callback,
// and the certificate's facts read with crypt32. The POSIX counterpart is posix/tls_verify.h.
#pragma once

#include <windows.h>
// winhttp.h needs the Windows types first.
#include <winhttp.h>

#include <string>
#include <utility>
#include <vector>

#include "launcher/platform/round_trip.h"

namespace qm::platform {

/// Records, for one request, the secure-failure flags that WinHTTP reports only through the
/// status callback. Call install() on the request and hand context() to WinHttpSendRequest;
/// the recorder must outlive the request, and reasons() is asked while the request is open.
class CertificateRecorder {
 public:
  /// For a request to `host`: the URL's host name or address.
  explicit CertificateRecorder(std::string host) : host_(std::move(host)) {}

  /// Hooks onStatus to the secure failures of `request`, whose certificate reasons() reads.
  void install(HINTERNET request);

  /// The request context that leads onStatus to this recorder.
  DWORD_PTR context() { return reinterpret_cast<DWORD_PTR>(this); }

  /// The status callback: adds the flags of a WINHTTP_CALLBACK_STATUS_SECURE_FAILURE to the
  /// recorder that `context` leads to.
  static void CALLBACK onStatus(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID info,
                                DWORD length);

  /// After a failed send: why the certificate was refused, with its facts where the request
  /// still holds it; empty when no secure failure was reported.
  std::vector<CertificateReason> reasons() const;

 private:
  std::string host_;
  HINTERNET request_ = nullptr;
  DWORD flags_ = 0;
};

}  // namespace qm::platform
