// The HTTP round trip on POSIX: libcurl (posix/http_library.h), over the TLS library it was built
// with, with the facts of a refused certificate from posix/tls_verify.h where that is OpenSSL
// and the answer to a proxy's 407 from auth_challenge.h.
#include "launcher/platform/round_trip.h"

#include <curl/curl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launcher/base/text.h"
#include "launcher/base/url.h"
#include "launcher/platform/auth_challenge.h"
#include "launcher/platform/posix/http_library.h"
#include "launcher/platform/posix/tls_verify.h"

namespace qm::platform {

namespace {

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
  // curl's words for a failure, where it has more to say than its code.
  char errorText[CURL_ERROR_SIZE] = "";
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

long stallSeconds(const RoundTripRequest& trip) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(trip.stallTimeout).count());
}

// The options of one transfer, set in turn: the first that curl refuses ends the setting.
class Options {
 public:
  explicit Options(CURL* handle) : handle_(handle) {}

  template <typename Value>
  void set(CURLoption option, Value value) {
    if (refused_ == CURLE_OK) refused_ = curl_easy_setopt(handle_, option, value);
  }

  Error error() const {
    if (refused_ == CURLE_OK) return {};
    return Error::make(std::string("curl setup: ") + curl_easy_strerror(refused_));
  }

 private:
  CURL* handle_;
  CURLcode refused_ = CURLE_OK;
};

// curl answers the proxy's 407 itself, so it is told the one scheme the rule allows among
// those it can answer: Basic, and Negotiate with the user's own ticket where it has GSS-API.
void signInToProxy(Options& options, const RoundTripRequest& trip, Transfer& t) {
  if (!trip.proxy) return;
  const std::optional<ProxySignIn> signIn = answerProxyChallenge(
      {.basic = true, .negotiate = curlNegotiates}, trip.proxy->credentials, curlNegotiates, 0);
  if (signIn && signIn->credentials) {
    options.set(CURLOPT_PROXYUSERNAME, signIn->credentials->user.c_str());
    options.set(CURLOPT_PROXYPASSWORD, signIn->credentials->password.c_str());
    // Basic alone would be sent with the first request; with CURLAUTH_ONLY curl sends it only
    // in answer to a 407 that offers it.
    options.set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC | CURLAUTH_ONLY));
    t.proxyMaySignIn = true;
  } else if (signIn && signIn->scheme == ProxyScheme::kNegotiate) {
    // Empty credentials make curl answer a Negotiate challenge with the user's own ticket;
    // a proxy that asks for nothing never sees them.
    options.set(CURLOPT_PROXYUSERNAME, "");
    options.set(CURLOPT_PROXYPASSWORD, "");
    options.set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_NEGOTIATE));
    t.proxyMaySignIn = true;
  }
}

// The time-outs: curl bounds the connection, the whole request and a stall itself.
void setBounds(Options& options, const RoundTripRequest& trip) {
  options.set(CURLOPT_CONNECTTIMEOUT_MS, ms(trip.connectTimeout));
  options.set(CURLOPT_TIMEOUT_MS, ms(trip.timeout));
  options.set(CURLOPT_TCP_KEEPALIVE, 1L);
  options.set(CURLOPT_TCP_KEEPIDLE, 30L);
  options.set(CURLOPT_TCP_KEEPINTVL, 30L);
  if (const long stall = stallSeconds(trip); stall > 0) {
    options.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    options.set(CURLOPT_LOW_SPEED_TIME, stall);
  }
}

// No redirects, the proxy and its sign-in, HTTP/2 and gzip as asked, the bounds, and the
// callbacks that hand the answer over.
Error setOptions(CURL* handle, const RoundTripRequest& trip, Transfer& t) {
  Options options(handle);
  options.set(CURLOPT_URL, trip.url.c_str());
  options.set(CURLOPT_ERRORBUFFER, t.errorText);
  // Signals would interfere with the launcher's own handling; time-outs work without them.
  options.set(CURLOPT_NOSIGNAL, 1L);
  options.set(CURLOPT_PROTOCOLS_STR, "http,https");
  options.set(CURLOPT_FOLLOWLOCATION, 0L);
  // An empty proxy string turns off curl's own reading of the proxy variables. The proxy's
  // credentials go in options of their own, which curl sends to the proxy only.
  const std::string proxy = trip.proxy ? "http://" + trip.proxy->hostPort() : "";
  options.set(CURLOPT_PROXY, proxy.c_str());
  options.set(CURLOPT_NOPROXY, "");
  signInToProxy(options, trip, t);
  // A proxy's answer to CONNECT is not the server's answer.
  options.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // curl reads a number option as a long; the enumerator alone would go as an int.
  options.set(CURLOPT_HTTP_VERSION,
              static_cast<long>(trip.offerHttp2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1));
  // The body is decoded by the caller, which bounds what it may decode to: curl only asks.
  if (trip.gzip) {
    options.set(CURLOPT_ACCEPT_ENCODING, "gzip");
    options.set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    t.gzip = true;
  }
  setBounds(options, trip);
  // Larger pieces of body mean fewer writes and digest updates; 512 KiB is curl's maximum.
  options.set(CURLOPT_BUFFERSIZE, 512L * 1024);
  options.set(CURLOPT_HEADERFUNCTION, onHeader);
  options.set(CURLOPT_HEADERDATA, &t);
  options.set(CURLOPT_WRITEFUNCTION, onBody);
  options.set(CURLOPT_WRITEDATA, &t);
  return options.error();
}

// A failed transfer: the kinds the client words where curl's code tells them, the proxy's
// refusal of a tunnel as its answer, and the reasons for a refused certificate.
RoundTripError sendFailure(CURL* handle, const RoundTripRequest& trip,
                           const CertificateRecorder& certificates, Transfer& t, CURLcode rc) {
  // curl's text may quote the certificate's subject name or the URL's host.
  const std::string text =
      escapeControls(t.errorText[0] != '\0' ? t.errorText : curl_easy_strerror(rc));
  if (rc == CURLE_OPERATION_TIMEDOUT && stallSeconds(trip) > 0 && t.errorText[0] != '\0' &&
      text.starts_with("Operation too slow")) {
    return {Error::make(text), RoundTripError::Kind::kStalled};
  }
  if (trip.proxy && rc == CURLE_COULDNT_RESOLVE_PROXY) {
    return {Error::make(text), RoundTripError::Kind::kProxyNameNotResolved};
  }
  if (trip.proxy && rc == CURLE_COULDNT_CONNECT) {
    return {Error::make(text), RoundTripError::Kind::kCannotConnectToProxy};
  }
  // The proxy refused the tunnel to an https server: its answer is the request's answer, as it
  // is for an http server, though without its head, which curl keeps to itself.
  long tunnel = 0;
  if (trip.proxy && !t.headDelivered &&
      curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &tunnel) == CURLE_OK && tunnel >= 300) {
    ResponseHead head;
    head.status = static_cast<int>(tunnel);
    head.fromProxy = true;
    (void)t.handlers->onHead(head);
    return {};
  }
  // A signature that does not verify leaves OpenSSL's reason for it (an RSA padding error)
  // first in its error queue, and curl then reports a failed handshake, not a refused peer.
  if (rc == CURLE_PEER_FAILED_VERIFICATION ||
      (rc == CURLE_SSL_CONNECT_ERROR && certificates.refusedChain())) {
    if (std::vector<CertificateReason> reasons = certificates.reasons();
        !reasons.empty() && t.handlers->onCertificateRefused) {
      t.handlers->onCertificateRefused(reasons);
    }
  }
  return Error::make(text);
}

// Runs the transfer, which hands the answer over through the callbacks; a 407 held back to
// the end is the answer.
RoundTripError sendRequest(CURL* handle, const RoundTripRequest& trip,
                           const CertificateRecorder& certificates, Transfer& t) {
  const CURLcode rc = curl_easy_perform(handle);
  if (t.stoppedOnPurpose) return {};
  if (rc != CURLE_OK) return sendFailure(handle, trip, certificates, t, rc);
  if (!t.headDelivered && t.heldChallenge) {
    (void)deliverHead(&t, *t.heldChallenge);
    return {};
  }
  if (!t.headDelivered) return Error::make("the server sent no answer");
  return {};
}

}  // namespace

RoundTripError roundTrip(const RoundTripRequest& trip, const RoundTripHandlers& handlers) {
  if (const Error& loaded = httpLibraryLoaded()) return loaded;
  const std::optional<Url> url = parseUrl(trip.url);
  // Declared before the handle: the SSL context that refers to it goes with the handle.
  CertificateRecorder certificates(url ? url->host : std::string());
  CurlHandle handle(curl_easy_init());
  if (!handle) return Error::make("cannot create a curl handle");
  Transfer t;
  t.handlers = &handlers;
  if (Error e = setOptions(handle.get(), trip, t)) return e;
  // A fresh handle has no cached connection or TLS session, so the hook sees this hop's own
  // handshake.
  if (url && url->scheme == "https") certificates.install(handle.get());
  return sendRequest(handle.get(), trip, certificates, t);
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
    static_cast<void>(httpLibraryLoaded());
  }).detach();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

Error httpClientStatus() { return httpLibraryLoaded(); }

std::optional<Error> httpClientStatusIfLoaded() {
  if (!httpLibraryLoadFinished()) return std::nullopt;
  return httpClientStatus();
}

}  // namespace qm::platform
