// OpenSSL's libcrypto and libssl, loaded at run time once, and the tables of their functions
// that the digest, the certificate check of a refused handshake and the trusted-certificate file
// lookup use.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "launcher/base/error.h"

namespace qm::platform {

/// The functions of libcrypto that compute a SHA-256 digest and word its failures.
struct OpenSslDigest {
  decltype(&EVP_MD_CTX_new) ctxNew;
  decltype(&EVP_MD_CTX_free) ctxFree;
  decltype(&EVP_sha256) sha256;
  decltype(&EVP_DigestInit_ex) init;
  decltype(&EVP_DigestUpdate) update;
  decltype(&EVP_DigestFinal_ex) final;
  decltype(&ERR_get_error) errorCode;
  decltype(&ERR_error_string_n) errorText;
};

/// The functions of libssl and libcrypto that read the certificate a handshake refused and
/// hook the check into an SSL context.
struct OpenSslTls {
  decltype(&SSL_CTX_get_verify_mode) contextVerifyMode;
  decltype(&SSL_CTX_get_verify_callback) contextVerifyCallback;
  decltype(&SSL_CTX_set_verify) contextSetVerify;
  decltype(&SSL_CTX_set_ex_data) contextSetData;
  decltype(&SSL_CTX_get_ex_data) contextData;
  decltype(&SSL_get_SSL_CTX) contextOf;
  decltype(&SSL_get_ex_data_X509_STORE_CTX_idx) storeSslIndex;
  decltype(&CRYPTO_get_ex_new_index) newDataIndex;
  decltype(&CRYPTO_free) free;
  decltype(&X509_STORE_CTX_get_ex_data) storeData;
  decltype(&X509_STORE_CTX_get_current_cert) storeCertificate;
  decltype(&X509_STORE_CTX_get_error) storeError;
  decltype(&X509_STORE_CTX_get_error_depth) storeDepth;
  decltype(&X509_get_subject_name) subjectName;
  decltype(&X509_get_issuer_name) issuerName;
  decltype(&X509_NAME_get_index_by_NID) nameIndex;
  decltype(&X509_NAME_get_entry) nameEntry;
  decltype(&X509_NAME_ENTRY_get_data) entryData;
  decltype(&ASN1_STRING_to_UTF8) stringToUtf8;
  decltype(&ASN1_STRING_get0_data) stringData;
  decltype(&ASN1_STRING_length) stringLength;
  decltype(&X509_get0_notBefore) notBefore;
  decltype(&X509_get0_notAfter) notAfter;
  decltype(&ASN1_TIME_to_tm) timeToTm;
  decltype(&X509_get_ext_d2i) extension;
  decltype(&GENERAL_NAMES_free) freeNames;
  decltype(&OPENSSL_sk_num) stackSize;
  decltype(&OPENSSL_sk_value) stackValue;
  decltype(&X509_check_host) checkHost;
  decltype(&X509_check_ip_asc) checkAddress;
};

/// The digest's functions, bound on first use; the error names the library or the function
/// missing from it.
const Result<OpenSslDigest>& openSslDigest();

/// The certificate check's functions, bound on first use. libcurl has loaded both libraries
/// already; loading them by name again finds those very copies.
const Result<OpenSslTls>& openSslTls();

/// X509_get_default_cert_file of libcrypto, bound on first use.
const Result<decltype(&X509_get_default_cert_file)>& openSslDefaultCertificateFile();

}  // namespace qm::platform
