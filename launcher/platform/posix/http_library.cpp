// libcurl's functions, loaded by name the way the dynamic linker searches.
#include "launcher/platform/posix/http_library.h"

#include <atomic>
#include <string>

#include "launcher/platform/posix/system_library.h"

namespace qm::platform {

// Null until loadLibcurl() binds them, so a caller goes through httpLibraryLoaded() first and
// calls these only when it returns no error.
decltype(&::curl_easy_init) curl_easy_init = nullptr;
decltype(&::curl_easy_cleanup) curl_easy_cleanup = nullptr;
CURLcode (*curl_easy_setopt)(CURL*, CURLoption, ...) = nullptr;
decltype(&::curl_easy_perform) curl_easy_perform = nullptr;
decltype(&::curl_easy_strerror) curl_easy_strerror = nullptr;
CURLcode (*curl_easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
const char* curlSslVersion = nullptr;
bool curlNegotiates = false;

namespace {

// Set once the load has ended, whether it succeeded or failed.
std::atomic<bool> gLoadFinished{false};

Error loadLibcurl() {
  Result<SystemLibrary> lib = SystemLibrary::open(versionedLibraryName("libcurl", "4"));
  if (!lib) return lib.error();
  decltype(&::curl_global_init) globalInit = nullptr;
  decltype(&::curl_version_info) versionInfo = nullptr;
  FunctionBinder binder(*lib);
  binder.bind(globalInit, "curl_global_init");
  binder.bind(curl_easy_init, "curl_easy_init");
  binder.bind(curl_easy_cleanup, "curl_easy_cleanup");
  binder.bind(curl_easy_setopt, "curl_easy_setopt");
  binder.bind(curl_easy_perform, "curl_easy_perform");
  binder.bind(curl_easy_strerror, "curl_easy_strerror");
  binder.bind(curl_easy_getinfo, "curl_easy_getinfo");
  binder.bind(versionInfo, "curl_version_info");
  // One check stands for all the binds above, and it comes before the first call through any of
  // these pointers.
  if (const Error& e = binder.error()) return e;
  // curl_global_init is not thread-safe; it runs once, before the first handle exists.
  if (CURLcode rc = globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return Error::make(std::string("curl init: ") + curl_easy_strerror(rc));
  }
  const curl_version_info_data* info = versionInfo(CURLVERSION_NOW);
  curlSslVersion = info != nullptr ? info->ssl_version : nullptr;
  // Both feature bits are required: a libcurl that reports SPNEGO without GSSAPI leaves this
  // false.
  curlNegotiates = info != nullptr && (info->features & CURL_VERSION_SPNEGO) != 0 &&
                   (info->features & CURL_VERSION_GSSAPI) != 0;
  return {};
}

}  // namespace

const Error& httpLibraryLoaded() {
  // The static's initializer runs once, and threads that arrive meanwhile wait for it. A failure
  // is kept too: later calls return the same error without trying again.
  static const Error loaded = [] {
    Error e = loadLibcurl();
    // Stored after the load, with release order, so that a thread that reads true also sees the
    // pointers and version facts written before it.
    gLoadFinished.store(true, std::memory_order_release);
    return e;
  }();
  return loaded;
}

// Neither starts the load nor waits for it.
bool httpLibraryLoadFinished() { return gLoadFinished.load(std::memory_order_acquire); }

}  // namespace qm::platform
