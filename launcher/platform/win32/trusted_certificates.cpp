// The current user's trusted root certificates on Windows, read through crypt32.dll (loaded
// from the system folder) and written as PEM to a file that only this user may open.
#include "launcher/platform/trusted_certificates.h"

#include <windows.h>
// wincrypt.h needs the Windows types first.
#include <wincrypt.h>

#include "launcher/platform/filesystem.h"
#include "launcher/platform/win32/file_owner.h"
#include "launcher/platform/win32/handle.h"
#include "launcher/platform/win32/system_library.h"
#include "launcher/platform/win32/wide.h"

namespace qm::platform {

namespace {

struct Crypt32 {
  decltype(&CertOpenSystemStoreW) openStore;
  decltype(&CertEnumCertificatesInStore) next;
  decltype(&CertCloseStore) closeStore;
  decltype(&CryptBinaryToStringW) toText;
};

const Result<Crypt32>& crypt32() {
  static const Result<Crypt32> loaded = []() -> Result<Crypt32> {
    const Result<SystemLibrary>& lib = crypt32Library();
    if (!lib) return fail(lib.error());
    Crypt32 c{};
    FunctionBinder binder(*lib);
    binder.bind(c.openStore, "CertOpenSystemStoreW");
    binder.bind(c.next, "CertEnumCertificatesInStore");
    binder.bind(c.closeStore, "CertCloseStore");
    binder.bind(c.toText, "CryptBinaryToStringW");
    if (const Error& e = binder.error()) return fail(e);
    return c;
  }();
  return loaded;
}

// One certificate as PEM, "-----BEGIN CERTIFICATE-----" and its base64 lines; empty when it
// cannot be encoded.
std::string pemOf(const Crypt32& c, const CERT_CONTEXT& cert) {
  const DWORD flags = CRYPT_STRING_BASE64HEADER | CRYPT_STRING_NOCR;
  DWORD size = 0;
  if (!c.toText(cert.pbCertEncoded, cert.cbCertEncoded, flags, nullptr, &size) || size == 0) {
    return {};
  }
  std::wstring text(size, L'\0');
  if (!c.toText(cert.pbCertEncoded, cert.cbCertEncoded, flags, text.data(), &size)) return {};
  text.resize(size);
  return toUtf8(text);
}

// Every certificate of the current user's ROOT store, as PEM.
std::string rootStoreText() {
  // Without crypt32 there is no store to read, as with an empty one.
  const Result<Crypt32>& c = crypt32();
  if (!c) return {};
  HCERTSTORE store = c->openStore(0, L"ROOT");
  if (store == nullptr) return {};
  std::string out;
  for (PCCERT_CONTEXT cert = c->next(store, nullptr); cert != nullptr;
       cert = c->next(store, cert)) {
    out += pemOf(*c, *cert);
  }
  // A store only read from has nothing to save when it is closed.
  (void)c->closeStore(store, 0);
  return out;
}

// `text` written to a new file at `path` that only this user may open.
bool writeOwnerOnly(const std::string& path, const std::string& text) {
  Result<OwnerOnlySecurity> security = OwnerOnlySecurity::make();
  if (!security) return false;
  SECURITY_ATTRIBUTES attributes = security->attributes();
  Handle file(CreateFileW(toApiPath(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  DWORD written = 0;
  return WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

}  // namespace

std::optional<std::string> trustedCertificateFile(const std::string& rootsFile) {
  const std::string text = rootStoreText();
  if (text.empty()) return std::nullopt;
  // Written beside the file and put in its place whole, so that a server never reads half a
  // list; a leftover of an earlier start that ended in between goes first.
  const std::string fresh = rootsFile + ".new";
  (void)removeAbandoned(fresh);
  if (!writeOwnerOnly(fresh, text)) {
    (void)removeAbandoned(fresh);
    return std::nullopt;
  }
  if (!MoveFileExW(toApiPath(fresh).c_str(), toApiPath(rootsFile).c_str(),
                   MOVEFILE_REPLACE_EXISTING)) {
    (void)removeAbandoned(fresh);
    return std::nullopt;
  }
  return rootsFile;
}

}  // namespace qm::platform
