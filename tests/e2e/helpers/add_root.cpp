// Adds a certificate to the current user's trusted root store, for the black-box cases of the
// Windows build: add_root.exe CERT.der adds the DER certificate with crypt32's
// CertAddEncodedCertificateToStore, then opens the store again and looks for it among the
// certificates it enumerates. It writes "enumerated" when it is there and exits 0; 1 when it
// cannot be added, 3 when the store does not list it again.
#include <windows.h>
// wincrypt.h needs the Windows types first.
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::vector<BYTE> readAll(const wchar_t* path) {
  std::vector<BYTE> out;
  FILE* f = _wfopen(path, L"rb");
  if (f == nullptr) return out;
  BYTE buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
    out.insert(out.end(), buffer, buffer + n);
  }
  std::fclose(f);
  return out;
}

bool listed(const std::vector<BYTE>& der) {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return false;
  bool found = false;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(store, c)) {
    found = found || (c->cbCertEncoded == der.size() &&
                      std::memcmp(c->pbCertEncoded, der.data(), der.size()) == 0);
  }
  CertCloseStore(store, 0);
  return found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: add_root CERT.der\n", stderr);
    return 2;
  }
  const std::vector<BYTE> der = readAll(argv[1]);
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (der.empty() || store == nullptr) return 1;
  const BOOL added = CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD error = GetLastError();
  CertCloseStore(store, 0);
  if (!added) {
    std::fprintf(stderr, "CertAddEncodedCertificateToStore failed: %lu\n", error);
    return 1;
  }
  if (!listed(der)) return 3;
  std::puts("enumerated");
  return 0;
}
