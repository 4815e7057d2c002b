// The HTTP round trip on POSIX: libcurl, loaded at run time, over the TLS library it was built
// with (with the certificate details where that is OpenSSL).
#include "launcher/platform/round_trip.h"

#include <curl/curl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "launcher/base/text.h"
#include "launcher/base/url.h"
#include "launcher/platform/auth_challenge.h"
#include "launcher/platform/posix/system_library.h"
#include "launcher/platform/posix/tls_verify.h"

namespace qm::platform {

namespace {

// The functions of libcurl used here, from the library loaded on first use.
struct Curl {
  decltype(&curl_global_init) globalInit;
  decltype(&curl_easy_init) init;
  decltype(&curl_easy_cleanup) cleanup;
  CURLcode (*setopt)(CURL*, CURLoption, ...);
  decltype(&curl_easy_perform) perform;
  decltype(&curl_easy_strerror) strerror;
  decltype(&curl_easy_getinfo) getinfo;
  // The TLS library as libcurl names it ("OpenSSL/3.0.11"), or nothing.
  const char* sslVersion;
  // The library signs in with the user's Kerberos ticket (SPNEGO over GSS-API).
  bool negotiate;
};

Result<Curl> loadCurl() {
#ifdef __APPLE__
  Result<SystemLibrary> lib = SystemLibrary::open("libcurl.4.dylib");
#else
  Result<SystemLibrary> lib = SystemLibrary::open("libcurl.so.4");
#endif
  if (!lib) return fail(lib.error());
  Curl c{};
  FunctionBinder binder(*lib);
  binder.bind(c.globalInit, "curl_global_init");
  binder.bind(c.init, "curl_easy_init");
  binder.bind(c.cleanup, "curl_easy_cleanup");
  binder.bind(c.setopt, "curl_easy_setopt");
  binder.bind(c.perform, "curl_easy_perform");
  binder.bind(c.strerror, "curl_easy_strerror");
  binder.bind(c.getinfo, "curl_easy_getinfo");
  decltype(&curl_version_info) versionInfo = nullptr;
  binder.bind(versionInfo, "curl_version_info");
  if (Error e = binder.error()) return fail(e);
  // curl_global_init is not thread-safe; it runs once, before the first handle exists.
  if (CURLcode rc = c.globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return fail(Error::make(std::string("curl init: ") + c.strerror(rc)));
  }
  const curl_version_info_data* info = versionInfo(CURLVERSION_NOW);
  c.sslVersion = info != nullptr ? info->ssl_version : nullptr;
  c.negotiate = info != nullptr && (info->features & CURL_VERSION_SPNEGO) != 0 &&
                (info->features & CURL_VERSION_GSSAPI) != 0;
  return c;
}

std::atomic<bool> gCurlLoaded{false};

// Loaded once, by the first thread that asks; others asking meanwhile wait for it.
const Result<Curl>& curl() {
  static const Result<Curl> loaded = [] {
    Result<Curl> c = loadCurl();
    gCurlLoaded.store(true, std::memory_order_release);
    return c;
  }();
  return loaded;
}

struct CurlCleanup {
  void operator()(CURL* handle) const { curl()->cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

// The state of one transfer, shared with curl's callbacks.
struct Transfer {
  const RoundTripHandlers* handlers = nullptr;
  ResponseHead head;
  // The request asked for gzip, which curl then hands over as the server encoded it.
  bool gzip = false;
  // Content-Encoding was present in the current header block.
  bool encoded = false;
  bool headDelivered = false;
  // Set when a handler ended the transfer: curl's error for the abort is then not the story.
  bool stoppedOnPurpose = false;
  // curl was given a way to sign in to the proxy, and so may answer a 407 itself.
  bool proxyMaySignIn = false;
  // A 407 held back until it turns out whether curl answers it with a request of its own (a
  // new status line) or not (its body, or the end of the transfer).
  std::optional<ResponseHead> heldChallenge;
};

// Hands `head` over; false when the handler wants no body.
bool deliverHead(Transfer* t, const ResponseHead& head) {
  t->headDelivered = true;
  if (t->handlers->onHead(head)) return true;
  t->stoppedOnPurpose = true;
  return false;
}

// Parses "HTTP/1.1 404 Not Found" and "HTTP/2 200". Returns false for other lines.
bool parseStatusLine(std::string_view line, ResponseHead& head) {
  if (!line.starts_with("HTTP/")) return false;
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  std::string_view rest = line.substr(space + 1);
  int status = 0;
  std::size_t i = 0;
  for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) {
    status = status * 10 + (rest[i] - '0');
  }
  if (i != 3) return false;
  head = ResponseHead{};
  head.status = status;
  head.reason = std::string(trimSpace(rest.substr(3)));
  return true;
}

// The decimal digits of a Content-Length value; nothing for anything else or an overflow.
std::optional<std::uint64_t> parseLength(std::string_view value) {
  if (value.empty() || value.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (parseStatusLine(line, t->head)) {
    t->encoded = false;
    t->heldChallenge.reset();
    return n;
  }
  std::string_view trimmed = trimSpace(line);
  if (!trimmed.empty()) {
    std::size_t colon = trimmed.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view name = trimSpace(trimmed.substr(0, colon));
    std::string_view value = trimSpace(trimmed.substr(colon + 1));
    if (equalsIgnoreCase(name, "location")) {
      t->head.location = std::string(value);
    } else if (equalsIgnoreCase(name, "content-encoding")) {
      t->encoded = true;
      t->head.gzipEncoded = t->gzip && equalsIgnoreCase(value, "gzip");
    } else if (equalsIgnoreCase(name, "content-length")) {
      t->head.length = parseLength(value);
    }
    return n;
  }
  // The blank line ends a header block; interim 1xx answers are followed by the real one.
  if (t->head.status < 200) return n;
  if (t->encoded) t->head.length.reset();
  if (t->head.status == 407 && t->proxyMaySignIn) {
    t->heldChallenge = t->head;
    return n;
  }
  return deliverHead(t, t->head) ? n : 0;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  const std::size_t n = size * count;
  // curl skips the body of a 407 it answers: this one is the answer.
  if (t->heldChallenge && !t->headDelivered && !deliverHead(t, *t->heldChallenge)) return 0;
  if (!t->handlers->onBody(data, n)) {
    t->stoppedOnPurpose = true;
    return 0;
  }
  return n;
}

long ms(std::chrono::milliseconds d) { return static_cast<long>(d.count()); }

// A recorder of the certificates an https hop meets, where libcurl's TLS library is the
// OpenSSL this program knows.
std::optional<CertificateRecorder> recorderFor(const Curl& api, const std::string& url) {
  std::optional<Url> parsed = parseUrl(url);
  if (!parsed || parsed->scheme != "https" || !CertificateRecorder::fits(api.sslVersion)) {
    return std::nullopt;
  }
  return CertificateRecorder(parsed->host);
}

}  // namespace

RoundTripError roundTrip(const RoundTripRequest& request, const RoundTripHandlers& handlers) {
  if (!curl()) return curl().error();
  const Curl& api = *curl();
  // Declared before the handle: the SSL context that refers to it goes with the handle.
  std::optional<CertificateRecorder> certificates = recorderFor(api, request.url);
  CurlHandle handle(api.init());
  if (!handle) return Error::make("cannot create a curl handle");
  CURL* c = handle.get();
  Transfer t;
  t.handlers = &handlers;
  char errorText[CURL_ERROR_SIZE] = "";

  const long stallSeconds = static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(request.stallTimeout).count());
  // An empty proxy string turns off curl's own reading of the proxy variables. The proxy's
  // credentials go in options of their own, which curl sends to the proxy only.
  const std::string proxy = request.proxy ? "http://" + request.proxy->hostPort() : "";
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = api.setopt(c, option, value);
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_ERRORBUFFER, errorText);
  // Signals would interfere with the launcher's own handling; time-outs work without them.
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_NOPROXY, "");
  // curl answers the proxy's 407 itself, so it is told the one scheme the rule allows among
  // those it can answer: Basic, and Negotiate with the user's own ticket where it has GSS-API.
  const std::optional<ProxySignIn> signIn =
      request.proxy ? answerProxyChallenge({.basic = true, .negotiate = api.negotiate},
                                           request.proxy->credentials, api.negotiate, 0)
                    : std::nullopt;
  if (signIn && signIn->credentials) {
    set(CURLOPT_PROXYUSERNAME, signIn->credentials->user.c_str());
    set(CURLOPT_PROXYPASSWORD, signIn->credentials->password.c_str());
    // Basic alone would be sent with the first request; with CURLAUTH_ONLY curl sends it only
    // in answer to a 407 that offers it.
    set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC | CURLAUTH_ONLY));
    t.proxyMaySignIn = true;
  } else if (signIn && signIn->scheme == ProxyScheme::kNegotiate) {
    // Empty credentials make curl answer a Negotiate challenge with the user's own ticket;
    // a proxy that asks for nothing never sees them.
    set(CURLOPT_PROXYUSERNAME, "");
    set(CURLOPT_PROXYPASSWORD, "");
    set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_NEGOTIATE));
    t.proxyMaySignIn = true;
  }
  // A proxy's answer to CONNECT is not the server's answer.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HTTP_VERSION, request.offerHttp2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  // The body is decoded by the caller, which bounds what it may decode to: curl only asks.
  if (request.gzip) {
    set(CURLOPT_ACCEPT_ENCODING, "gzip");
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    t.gzip = true;
  }
  set(CURLOPT_CONNECTTIMEOUT_MS, ms(request.connectTimeout));
  set(CURLOPT_TIMEOUT_MS, ms(request.timeout));
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, 30L);
  set(CURLOPT_TCP_KEEPINTVL, 30L);
  if (stallSeconds > 0) {
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, stallSeconds);
  }
  // Larger pieces of body mean fewer writes and digest updates; 512 KiB is curl's maximum.
  set(CURLOPT_BUFFERSIZE, 512L * 1024);
  set(CURLOPT_HEADERFUNCTION, onHeader);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, onBody);
  set(CURLOPT_WRITEDATA, &t);
  if (rc != CURLE_OK) return Error::make(std::string("curl setup: ") + api.strerror(rc));
  // A fresh handle has no cached connection or TLS session, so the hook sees this hop's own
  // handshake. A libcurl that refuses the hook verifies all the same, only without the detail.
  if (certificates &&
      (api.setopt(c, CURLOPT_SSL_CTX_FUNCTION, &CertificateRecorder::onSslContext) != CURLE_OK ||
       api.setopt(c, CURLOPT_SSL_CTX_DATA, &*certificates) != CURLE_OK)) {
    api.setopt(c, CURLOPT_SSL_CTX_FUNCTION, static_cast<curl_ssl_ctx_callback>(nullptr));
    certificates.reset();
  }

  rc = api.perform(c);
  if (t.stoppedOnPurpose) return {};
  if (rc == CURLE_OPERATION_TIMEDOUT && stallSeconds > 0 && errorText[0] != '\0' &&
      std::string_view(errorText).starts_with("Operation too slow")) {
    return {Error::make(errorText), RoundTripError::Kind::kStalled};
  }
  if (rc != CURLE_OK) {
    const std::string text = errorText[0] != '\0' ? errorText : api.strerror(rc);
    if (request.proxy && rc == CURLE_COULDNT_RESOLVE_PROXY) {
      return {Error::make(text), RoundTripError::Kind::kProxyNameNotResolved};
    }
    if (request.proxy && rc == CURLE_COULDNT_CONNECT) {
      return {Error::make(text), RoundTripError::Kind::kCannotConnectToProxy};
    }
    // The proxy refused the tunnel to an https server: its answer is the request's answer,
    // as it is for an http server, though without its head, which curl keeps to itself.
    long tunnel = 0;
    if (request.proxy && !t.headDelivered &&
        api.getinfo(c, CURLINFO_HTTP_CONNECTCODE, &tunnel) == CURLE_OK && tunnel >= 300) {
      ResponseHead head;
      head.status = static_cast<int>(tunnel);
      head.fromProxy = true;
      (void)handlers.onHead(head);
      return {};
    }
    // A signature that does not verify leaves OpenSSL's reason for it (an RSA padding error)
    // first in its error queue, and curl then reports a failed handshake, not a refused peer.
    if (certificates && (rc == CURLE_PEER_FAILED_VERIFICATION ||
                         (rc == CURLE_SSL_CONNECT_ERROR && certificates->refusedChain()))) {
      std::optional<CertificateProblem> problem = certificates->problem();
      if (problem && handlers.onCertificateRefused) handlers.onCertificateRefused({*problem});
    }
    return Error::make(text);
  }
  if (!t.headDelivered && t.heldChallenge) {
    (void)deliverHead(&t, *t.heldChallenge);
    return {};
  }
  if (!t.headDelivered) return Error::make("the server sent no answer");
  return {};
}

void preloadHttpClient() {
  // libcurl and its dependencies take tens of milliseconds to map and relocate; the launch
  // sequence goes on meanwhile. The thread starts with every signal blocked: a process signal
  // may go to any thread that does not block it, and one taken here with its default action
  // would end the launcher past the shutdown watcher, leaving the server running.
  sigset_t all, old;
  sigfillset(&all);
  if (pthread_sigmask(SIG_SETMASK, &all, &old) != 0) return;
  std::thread([] {
    // On Linux the nice value belongs to the thread: the launch sequence keeps the processor.
    // A refusal only costs speed.
    static_cast<void>(::setpriority(PRIO_PROCESS, 0, 19));
    static_cast<void>(curl());
  }).detach();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

Error httpClientStatus() {
  const Result<Curl>& c = curl();
  if (c) return {};
  return c.error();
}

std::optional<Error> httpClientStatusIfLoaded() {
  if (!gCurlLoaded.load(std::memory_order_acquire)) return std::nullopt;
  return httpClientStatus();
}

}  // namespace qm::platform
