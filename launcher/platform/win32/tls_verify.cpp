// The reasons for a refused certificate on Windows: WinHTTP's secure-failure flags, and the
// certificate's facts read with crypt32, which is loaded only when a certificate was refused.
#include "launcher/platform/win32/tls_verify.h"

// wincrypt.h needs the Windows types first.
#include <wincrypt.h>

#include <chrono>
#include <memory>
#include <optional>

#include "launcher/platform/certificate_text.h"
#include "launcher/platform/win32/http_library.h"
#include "launcher/platform/win32/system_library.h"
#include "launcher/platform/win32/wide.h"

namespace qm::platform {

namespace {

static_assert(secure_failure::kInvalidCertificate == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT);
static_assert(secure_failure::kRevoked == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED);
static_assert(secure_failure::kUntrustedIssuer == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
static_assert(secure_failure::kOtherHost == WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID);
static_assert(secure_failure::kDates == WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID);
static_assert(secure_failure::kWrongUsage == WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE);

// The functions of crypt32.dll that read a refused certificate, filled by crypt32Loaded().
decltype(&::CertFindExtension) CertFindExtension = nullptr;
decltype(&::CertFreeCertificateContext) CertFreeCertificateContext = nullptr;
decltype(&::CertGetNameStringW) CertGetNameStringW = nullptr;
decltype(&::CryptDecodeObjectEx) CryptDecodeObjectEx = nullptr;

// Without crypt32 the reasons stay those of the status flags.
const Error& crypt32Loaded() {
  static const Error loaded = [] {
    const Result<SystemLibrary>& lib = crypt32Library();
    if (!lib) return lib.error();
    FunctionBinder binder(*lib);
    binder.bind(CertFindExtension, "CertFindExtension");
    binder.bind(CertFreeCertificateContext, "CertFreeCertificateContext");
    binder.bind(CertGetNameStringW, "CertGetNameStringW");
    binder.bind(CryptDecodeObjectEx, "CryptDecodeObjectEx");
    return binder.error();
  }();
  return loaded;
}

struct CertificateFree {
  void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// The server's certificate, which the request keeps after refusing it; nothing where the
// system does not hand it out.
Certificate serverCertificate(HINTERNET request) {
  if (crypt32Loaded()) return nullptr;
  PCCERT_CONTEXT context = nullptr;
  DWORD size = sizeof context;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &context, &size)) {
    return nullptr;
  }
  return Certificate(context);
}

// The common name of the certificate's subject, or with CERT_NAME_ISSUER_FLAG of its issuer.
std::string commonName(PCCERT_CONTEXT c, DWORD flags) {
  wchar_t name[256];
  DWORD n = CertGetNameStringW(c, CERT_NAME_ATTR_TYPE, flags, const_cast<char*>(szOID_COMMON_NAME),
                               name, 256);
  return n > 1 ? toUtf8(std::wstring_view(name, n - 1)) : std::string();
}

// The host names and IPv4 addresses of the subject alternative names, else the common name.
std::vector<std::string> certificateHosts(PCCERT_CONTEXT c) {
  std::vector<std::string> names;
  const CERT_INFO& info = *c->pCertInfo;
  PCERT_EXTENSION extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension);
  CERT_ALT_NAME_INFO* alternatives = nullptr;
  DWORD size = 0;
  if (extension != nullptr &&
      CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                          extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &alternatives,
                          &size)) {
    std::unique_ptr<CERT_ALT_NAME_INFO, LocalFreer> owned(alternatives);
    for (DWORD i = 0; i < alternatives->cAltEntry; ++i) {
      const CERT_ALT_NAME_ENTRY& entry = alternatives->rgAltEntry[i];
      if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
        names.push_back(toUtf8(entry.pwszDNSName));
      } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == 4) {
        const BYTE* a = entry.IPAddress.pbData;
        names.push_back(std::to_string(a[0]) + "." + std::to_string(a[1]) + "." +
                        std::to_string(a[2]) + "." + std::to_string(a[3]));
      }
    }
  }
  if (names.empty()) {
    if (std::string common = commonName(c, 0); !common.empty()) names.push_back(common);
  }
  return names;
}

// A FILETIME (100 ns units since 1601) on the system clock.
std::chrono::sys_seconds timeOf(const FILETIME& time) {
  const unsigned long long ticks =
      (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  constexpr long long kUnixEpoch = 11644473600LL;
  return std::chrono::sys_seconds{
      std::chrono::seconds{static_cast<long long>(ticks / 10000000ULL) - kUnixEpoch}};
}

}  // namespace

void CertificateRecorder::install(HINTERNET request) {
  request_ = request;
  // A system that refuses the hook refuses certificates all the same, only without the reasons.
  static_cast<void>(
      WinHttpSetStatusCallback(request, onStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0));
}

void CALLBACK CertificateRecorder::onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                            DWORD length) {
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context != 0 && info != nullptr &&
      length >= sizeof(DWORD)) {
    reinterpret_cast<CertificateRecorder*>(context)->flags_ |= *static_cast<DWORD*>(info);
  }
}

std::vector<CertificateReason> CertificateRecorder::reasons() const {
  if (flags_ == 0) return {};
  std::optional<CertificateFacts> facts;
  if (const Certificate certificate = serverCertificate(request_)) {
    const CERT_INFO& info = *certificate->pCertInfo;
    facts = CertificateFacts{.issuer = commonName(certificate.get(), CERT_NAME_ISSUER_FLAG),
                             .names = certificateHosts(certificate.get()),
                             .notBefore = timeOf(info.NotBefore),
                             .notAfter = timeOf(info.NotAfter)};
  }
  return secureFailureReasons(
      flags_, facts, host_,
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

}  // namespace qm::platform
