// libcurl's functions, loaded at run time, and the handle of one transfer. The functions are
// variables under their own names, so that the calls read as usual and the unit tests can stand
// in for the calls that would reach the network.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "launcher/base/error.h"

namespace qm::platform {

extern decltype(&::curl_easy_init) curl_easy_init;
extern decltype(&::curl_easy_cleanup) curl_easy_cleanup;
extern CURLcode (*curl_easy_setopt)(CURL*, CURLoption, ...);
extern decltype(&::curl_easy_perform) curl_easy_perform;
extern decltype(&::curl_easy_strerror) curl_easy_strerror;
extern CURLcode (*curl_easy_getinfo)(CURL*, CURLINFO, ...);

/// The TLS library as the loaded libcurl names it ("OpenSSL/3.0.11"), or null.
extern const char* curlSslVersion;
/// The loaded libcurl signs in with the user's Kerberos ticket (SPNEGO over GSS-API).
extern bool curlNegotiates;

/// Loads libcurl, fills the functions and facts above and initialises the library, once, by the
/// first thread that asks; others asking meanwhile wait. Empty when the functions can be called.
const Error& httpLibraryLoaded();

/// Whether httpLibraryLoaded() has finished on some thread, so that asking it does not wait.
bool httpLibraryLoadFinished();

struct CurlCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
/// A curl easy handle, cleaned up when it goes away.
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

}  // namespace qm::platform
