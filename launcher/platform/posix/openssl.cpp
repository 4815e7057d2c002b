// OpenSSL's libraries of the major version the launcher was built against, each opened once.
#include "launcher/platform/posix/openssl.h"

#include <openssl/opensslv.h>

#include <string>

#include "launcher/platform/posix/system_library.h"

namespace qm::platform {

namespace {

// Binds tables of OpenSSL function pointers at run time, with function-local statics on two
// levels. Each public accessor keeps the outcome of one bind function, which in turn takes its
// libraries from libcrypto() and libssl(). An outcome, failure included, is computed on the first
// call and kept for the rest of the process, so a library missing at first is not looked for
// again. C++ initialises such statics once even under concurrent first calls, so the accessors
// need no lock of their own.
const Result<SystemLibrary>& libcrypto() {
  // The major version comes from the same headers that give the tables their function types; a
  // library of another major version might not match those signatures.
  static const Result<SystemLibrary> lib =
      SystemLibrary::open(versionedLibraryName("libcrypto", std::to_string(OPENSSL_VERSION_MAJOR)));
  return lib;
}

const Result<SystemLibrary>& libssl() {
  static const Result<SystemLibrary> lib =
      SystemLibrary::open(versionedLibraryName("libssl", std::to_string(OPENSSL_VERSION_MAJOR)));
  return lib;
}

// Needs libcrypto alone, so digests work even where libssl cannot be opened.
Result<OpenSslDigest> bindDigest() {
  const Result<SystemLibrary>& lib = libcrypto();
  if (!lib) return fail(lib.error());
  OpenSslDigest d{};
  FunctionBinder binder(*lib);
  binder.bind(d.ctxNew, "EVP_MD_CTX_new");
  binder.bind(d.ctxFree, "EVP_MD_CTX_free");
  binder.bind(d.sha256, "EVP_sha256");
  binder.bind(d.init, "EVP_DigestInit_ex");
  binder.bind(d.update, "EVP_DigestUpdate");
  binder.bind(d.final, "EVP_DigestFinal_ex");
  binder.bind(d.errorCode, "ERR_get_error");
  binder.bind(d.errorText, "ERR_error_string_n");
  // Asked once, after the last bind, and a failure discards the whole table; a new bind has to go
  // above this line.
  if (Error e = binder.error()) return fail(Error::wrap("SHA-256", e));
  return d;
}

// On an error `t` may be partly filled; bindTls() then drops it instead of returning it.
Error bindSsl(OpenSslTls& t, const SystemLibrary& ssl) {
  FunctionBinder s(ssl);
  s.bind(t.contextVerifyMode, "SSL_CTX_get_verify_mode");
  s.bind(t.contextVerifyCallback, "SSL_CTX_get_verify_callback");
  s.bind(t.contextSetVerify, "SSL_CTX_set_verify");
  s.bind(t.contextSetData, "SSL_CTX_set_ex_data");
  s.bind(t.contextData, "SSL_CTX_get_ex_data");
  s.bind(t.contextOf, "SSL_get_SSL_CTX");
  s.bind(t.storeSslIndex, "SSL_get_ex_data_X509_STORE_CTX_idx");
  return s.error();
}

Error bindCertificateReading(OpenSslTls& t, const SystemLibrary& crypto) {
  FunctionBinder c(crypto);
  c.bind(t.newDataIndex, "CRYPTO_get_ex_new_index");
  // OPENSSL_free is a macro over this function, so only this name can be looked up. Text allocated
  // by ASN1_STRING_to_UTF8 has to be released through it.
  c.bind(t.free, "CRYPTO_free");
  c.bind(t.storeData, "X509_STORE_CTX_get_ex_data");
  c.bind(t.storeCertificate, "X509_STORE_CTX_get_current_cert");
  c.bind(t.storeError, "X509_STORE_CTX_get_error");
  c.bind(t.storeDepth, "X509_STORE_CTX_get_error_depth");
  c.bind(t.subjectName, "X509_get_subject_name");
  c.bind(t.issuerName, "X509_get_issuer_name");
  c.bind(t.nameIndex, "X509_NAME_get_index_by_NID");
  c.bind(t.nameEntry, "X509_NAME_get_entry");
  c.bind(t.entryData, "X509_NAME_ENTRY_get_data");
  c.bind(t.stringToUtf8, "ASN1_STRING_to_UTF8");
  c.bind(t.stringData, "ASN1_STRING_get0_data");
  c.bind(t.stringLength, "ASN1_STRING_length");
  c.bind(t.notBefore, "X509_get0_notBefore");
  c.bind(t.notAfter, "X509_get0_notAfter");
  c.bind(t.timeToTm, "ASN1_TIME_to_tm");
  c.bind(t.extension, "X509_get_ext_d2i");
  c.bind(t.freeNames, "GENERAL_NAMES_free");
  // The typed sk_..._num and sk_..._value calls exist only in the headers; these untyped functions
  // are what the library exports.
  c.bind(t.stackSize, "OPENSSL_sk_num");
  c.bind(t.stackValue, "OPENSSL_sk_value");
  c.bind(t.checkHost, "X509_check_host");
  c.bind(t.checkAddress, "X509_check_ip_asc");
  return c.error();
}

// libssl is opened first, so when both libraries are missing the error is the one about libssl.
Result<OpenSslTls> bindTls() {
  const Result<SystemLibrary>& ssl = libssl();
  if (!ssl) return fail(ssl.error());
  const Result<SystemLibrary>& crypto = libcrypto();
  if (!crypto) return fail(crypto.error());
  OpenSslTls t{};
  if (Error e = bindSsl(t, *ssl)) return fail(e);
  if (Error e = bindCertificateReading(t, *crypto)) return fail(e);
  return t;
}

Result<decltype(&X509_get_default_cert_file)> bindDefaultCertificateFile() {
  const Result<SystemLibrary>& lib = libcrypto();
  if (!lib) return fail(lib.error());
  return lib->function<decltype(&X509_get_default_cert_file)>("X509_get_default_cert_file");
}

}  // namespace

const Result<OpenSslDigest>& openSslDigest() {
  static const Result<OpenSslDigest> bound = bindDigest();
  return bound;
}

const Result<OpenSslTls>& openSslTls() {
  static const Result<OpenSslTls> bound = bindTls();
  return bound;
}

// Kept apart from the TLS table, so a function missing there does not disable this lookup.
const Result<decltype(&X509_get_default_cert_file)>& openSslDefaultCertificateFile() {
  static const Result<decltype(&X509_get_default_cert_file)> bound = bindDefaultCertificateFile();
  return bound;
}

}  // namespace qm::platform
