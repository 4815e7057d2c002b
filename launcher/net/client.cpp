// The portable HTTP client over platform::roundTrip.
#include "launcher/net/client.h"

#include "launcher/base/text.h"
#include "launcher/base/url.h"
#include "launcher/net/gzip_decoder.h"
#include "launcher/net/proxy.h"
#include "launcher/net/redirect.h"
#include "launcher/net/routing.h"
#include "launcher/net/status_text.h"
#include "launcher/net/system_proxy.h"
#include "launcher/platform/certificate_text.h"
#include "launcher/platform/process.h"
#include "launcher/platform/round_trip.h"

namespace qm::net {

namespace {

// How one round trip of a chain ended.
struct Hop {
  // The handlers' error: it ends the GET as it is.
  Error handlerError;
  // The client's own failure, or that of the round trip.
  Error failure;
  // The URL a redirect leads to; empty for the final answer.
  std::string next;
  // The failure is that the proxy could not be reached: the next proxy of a list may be.
  bool proxyUnreachable = false;
};

// A failed round trip in words: the same on both builds, with the system's detail.
// `proxy` is how the trip's proxy is named.
Error describeFailure(const platform::RoundTripError& failure,
                      const platform::RoundTripRequest& trip, const std::string& proxy) {
  using Kind = platform::RoundTripError::Kind;
  if (!failure) return {};
  const Error& detail = failure.detail;
  switch (failure.kind) {
    case Kind::kOther:
      break;
    case Kind::kProxyNameNotResolved:
      return Error::wrapAround("the proxy's name in " + proxy + " could not be resolved (", detail,
                               ")");
    case Kind::kCannotConnectToProxy:
      return Error::wrapAround("cannot connect to the proxy " + proxy + " (", detail, ")");
    case Kind::kTunnelOrTlsRefused:
      return Error::wrapAround("the secure connection through the proxy " + proxy +
                                   " could not be set up; the proxy may have refused the tunnel "
                                   "(for want of credentials), or the server's certificate may "
                                   "be untrusted, expired or for another host name (",
                               detail, ")");
    case Kind::kStalled:
      return Error::make(
          "the transfer stalled: no data arrived for " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::seconds>(trip.stallTimeout).count()) +
          " seconds");
  }
  return failure.detail;
}

// `route` is the route the trip's proxy is one of, which names it.
Hop sendHop(const platform::RoundTripRequest& trip, const std::string& current,
            const Handlers& handlers, const Route& route) {
  Hop hop;
  const std::string proxy = trip.proxy ? route.named(*trip.proxy) : "";
  std::optional<GzipDecoder> gunzip;
  std::optional<std::string> certificate;
  // The decoded body, into the caller's handler.
  auto deliver = [&](const char* data, std::size_t size) {
    hop.handlerError = handlers.onBody(data, size);
    return hop.handlerError;
  };
  platform::RoundTripHandlers callbacks;
  callbacks.onHead = [&](const platform::ResponseHead& head) {
    if (isRedirect(head.status) && !head.location.empty()) {
      if (std::optional<std::string> target = resolveLocation(current, head.location)) {
        hop.next = *target;
        return false;
      }
    }
    // An answer about signing in says which proxy it came from or through, so that the user
    // knows which setting to look at: some proxies refuse wrong credentials with a 401.
    std::string text = statusText(head.status, head.reason);
    if (trip.proxy && (head.fromProxy || head.status == 407)) {
      text += " from the proxy " + proxy;
    } else if (trip.proxy && head.status == 401) {
      text += " through the proxy " + proxy;
    }
    Result<bool> wanted = handlers.onHead(Response{head.status, std::move(text), head.length});
    if (!wanted) {
      hop.handlerError = wanted.error();
      return false;
    }
    if (*wanted && head.gzipEncoded) gunzip.emplace(deliver);
    return *wanted;
  };
  callbacks.onBody = [&](const char* data, std::size_t size) {
    Error e = gunzip ? gunzip->feed(data, size) : deliver(data, size);
    if (e && !hop.handlerError) hop.failure = e;
    return !e;
  };
  callbacks.onCertificateRefused = [&](const std::vector<platform::CertificateReason>& reasons) {
    certificate = platform::describeCertificateRefusal(reasons);
  };
  const platform::RoundTripError failure = platform::roundTrip(trip, callbacks);
  using Kind = platform::RoundTripError::Kind;
  hop.proxyUnreachable = failure && (failure.kind == Kind::kCannotConnectToProxy ||
                                     failure.kind == Kind::kProxyNameNotResolved);
  Error e = describeFailure(failure, trip, proxy);
  if (e && certificate) e = Error::wrapAround(*certificate + " (", e, ")");
  if (e) {
    hop.failure = e;
  } else if (gunzip && !hop.handlerError && !hop.failure) {
    Error finished = gunzip->finish();
    if (!hop.handlerError) hop.failure = finished;
  }
  return hop;
}

}  // namespace

Error get(const Request& request, const Handlers& handlers) {
  const ProxyVariables variables =
      request.useProxy ? proxyVariablesFrom(platform::getEnv) : ProxyVariables{};
  SystemProxyFinder* system = nullptr;
  if (request.useProxy) {
    system = request.systemProxies ? request.systemProxies : &systemProxyFinder();
  }
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  std::string current = request.url;
  for (int sent = 0; sent < request.maxRequests; ++sent) {
    std::optional<Url> parsed = parseUrl(current);
    // URLs of a chain may carry tokens: messages show them redacted.
    const std::string shown = "GET " + redactUrl(current) + ": ";
    if (!parsed) return Error::make(shown + "not an absolute URL");
    if (parsed->scheme != "http" && parsed->scheme != "https") {
      return Error::make(shown + "unsupported protocol scheme \"" + escapeControls(parsed->scheme) +
                         "\"");
    }
    platform::RoundTripRequest trip;
    trip.url = current;
    Result<Route> route = routeFor(*parsed, variables, system);
    if (!route) return Error::wrapAround(shown, route.error(), "");
    trip.offerHttp2 = request.offerHttp2 && parsed->scheme == "https";
    trip.gzip = request.gzip;
    trip.connectTimeout = request.connectTimeout;
    trip.stallTimeout = request.stallTimeout;
    if (request.timeout.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Error::make(shown + "timed out");
      trip.timeout = left;
    }
    Hop hop;
    for (const ProxyChoice& way : route->ways) {
      trip.proxy = way;
      hop = sendHop(trip, current, handlers, *route);
      if (!hop.proxyUnreachable || hop.handlerError) break;
    }
    // The one place that tells whose error it was.
    if (hop.handlerError) return hop.handlerError;
    if (hop.failure && route->unusedScript) {
      return Error::wrapAround(shown, hop.failure, "; " + route->unusedScript.message());
    }
    if (hop.failure) return Error::wrapAround(shown, hop.failure, "");
    if (hop.next.empty()) return {};
    current = hop.next;
  }
  return Error::make("GET " + redactUrl(current) + ": stopped after " +
                     std::to_string(request.maxRequests) + " redirects");
}

}  // namespace qm::net
