// The HTTP round trip: one GET through the system's HTTP library (libcurl on POSIX, WinHTTP on
// Windows), with no redirects followed and no proxy chosen; the portable client in net/ does both.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "launcher/base/error.h"

namespace qm::platform {

/// The credentials a proxy URL holds, decoded.
struct ProxyCredentials {
  std::string user;
  std::string password;
};

/// Where a proxy was named, which decides whether the logged-on user's own sign-in may answer it.
enum class ProxySource {
  /// HTTP_PROXY or HTTPS_PROXY.
  kVariable,
  /// The fixed proxy of the user's system settings.
  kFixedSetting,
  /// The proxy script whose URL the user's system settings name.
  kNamedScript,
  /// The proxy script that the system's automatic detection (WPAD) found: named by whoever
  /// answers on the network.
  kDetectedScript,
};

/// An http proxy to send a request through.
struct ProxyServer {
  /// An IPv6 address without its brackets.
  std::string host;
  /// Digits.
  std::string port;
  /// To sign in with Basic when the proxy asks; nothing to sign in as the user the system
  /// knows, where it can.
  std::optional<ProxyCredentials> credentials;
  /// Where it was named; the least trusted source until the one who found it says otherwise.
  ProxySource source = ProxySource::kDetectedScript;

  /// "host:port", an IPv6 address in brackets: how messages name the proxy, never with
  /// credentials.
  std::string hostPort() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + port;
  }
};

/// One GET, as the portable client hands it to the system's library.
struct RoundTripRequest {
  /// An absolute http or https URL.
  std::string url;
  /// The proxy to send the request through, or nothing for a direct connection. Its
  /// credentials go to the proxy only, never to the server.
  std::optional<ProxyServer> proxy;
  /// Offer HTTP/2 (for https, where the system has it); HTTP/1.1 otherwise.
  bool offerHttp2 = false;
  /// Ask for gzip. The system's library does not decode it: the body comes as the server
  /// encoded it and the head says when that is gzip, for the caller to decode within its bound.
  bool gzip = false;
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  /// Fails the request when no data arrives for this long; zero for no bound.
  std::chrono::milliseconds stallTimeout{0};
  /// Bounds the whole request; zero for no bound.
  std::chrono::milliseconds timeout{0};
};

/// What an answer says before its body.
struct ResponseHead {
  int status = 0;
  /// As the server sent it; empty for HTTP/2.
  std::string reason;
  /// The Location header, or empty.
  std::string location;
  /// The body's length from Content-Length, when the body is sent without an encoding: of an
  /// encoded body the header counts the encoded bytes, not the decoded ones the caller gets.
  std::optional<std::uint64_t> length;
  /// The body comes gzip-encoded, as the server sent it, for the caller to decode: only where
  /// the request asked for gzip.
  bool gzipEncoded = false;
  /// The proxy's own answer to the tunnel for an https request, not the server's.
  bool fromProxy = false;
};

/// The facts of a refused certificate that tell a user what to ask for.
struct CertificateProblem {
  enum class Kind {
    /// Issued by an authority that is not in the system's trust store.
    kUntrustedIssuer,
    /// Valid until `date`, which has passed.
    kExpired,
    /// Valid only from `date`, which has not come yet.
    kNotYetValid,
    /// Issued for `names`, none of which is `host`.
    kOtherHost,
    /// Signed in the name of `issuer`, but its signature does not verify against the key of the
    /// authority of that name that the system found: a re-keyed authority, or another one of
    /// the same name.
    kWrongSignature,
  };
  Kind kind = Kind::kUntrustedIssuer;
  /// The common name of the issuing authority; empty when it has none.
  std::string issuer{};
  /// For kExpired and kNotYetValid: the end or the start of the validity, as a date in UTC.
  std::chrono::year_month_day date{};
  /// For kExpired, kNotYetValid and kWrongSignature: the common name of the authority whose own
  /// certificate is at fault, when that is not the server's certificate but one of its chain.
  std::string authority{};
  /// For kOtherHost: the host names and addresses the certificate is for.
  std::vector<std::string> names{};
  /// For kOtherHost: the host of the URL.
  std::string host{};
};

/// One reason the system gives for refusing a server's certificate: its facts, or the
/// system's own words where it has no facts to give.
using CertificateReason = std::variant<CertificateProblem, std::string>;

/// What the round trip hands over as it goes.
struct RoundTripHandlers {
  /// Receives the head of the answer; true asks for the body, false ends the round trip there.
  std::function<bool(const ResponseHead&)> onHead;
  /// Receives each piece of the body; false ends the round trip there.
  std::function<bool(const char* data, std::size_t size)> onBody;
  /// Optional. Told why the system refused the server's certificate, in the order the system
  /// gives the reasons, just before the round trip fails with the system's own words for it.
  std::function<void(const std::vector<CertificateReason>&)> onCertificateRefused;
};

/// Why a round trip ended without a complete answer: a kind the client words, with the
/// system's own detail.
struct [[nodiscard]] RoundTripError {
  enum class Kind {
    /// The detail says it all, in the system's words or the round trip's.
    kOther,
    /// The proxy's host name could not be resolved.
    kProxyNameNotResolved,
    /// The proxy refused the connection or could not be reached.
    kCannotConnectToProxy,
    /// The secure connection through the proxy failed in a way that the system does not tell
    /// apart from the proxy refusing the tunnel.
    kTunnelOrTlsRefused,
    /// No data arrived for the request's stall bound.
    kStalled,
  };

  /// Success.
  RoundTripError() = default;
  /// A failure of kind `of`; for kOther the detail is the whole story, so an Error converts.
  RoundTripError(Error why, Kind of = Kind::kOther) : kind(of), detail(std::move(why)) {}

  Kind kind = Kind::kOther;
  /// The system's words for the failure, such as "Failed to connect to ..." or
  /// "WinHttpSendRequest, WinHTTP error 12029"; empty on success.
  Error detail;

  /// True when the round trip failed.
  explicit operator bool() const { return static_cast<bool>(detail); }
};

/// Sends one GET without following redirects. A handler that ends the round trip ends it
/// without an error; otherwise an error means that no complete answer came, and says why
/// without naming the URL (the caller does, redacted).
RoundTripError roundTrip(const RoundTripRequest& request, const RoundTripHandlers& handlers);

/// Starts loading the system's HTTP library on a thread of its own, so that neither the start
/// nor the first request waits for it. Called once, at start; without it the first request
/// loads the library.
void preloadHttpClient();

/// Whether the system's HTTP library can be used: empty when it can, otherwise an error that
/// names the library and says why the loader refused it. Waits for a load under way.
Error httpClientStatus();

/// As httpClientStatus, but nothing while the load is still under way.
std::optional<Error> httpClientStatusIfLoaded();

}  // namespace qm::platform
