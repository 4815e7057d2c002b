// URLs: their parts, and a form without credentials for messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm {

/// The parts of an absolute URL of the form scheme://[user[:password]@]host[:port][/path][?query].
struct Url {
  /// Lower case.
  std::string scheme;
  std::string user;
  std::optional<std::string> password;
  /// Lower case; an IPv6 address without its brackets.
  std::string host;
  /// Empty when the URL names none.
  std::string port;
  /// From the first "/" or "?" after the authority; "/" when there is neither. No fragment.
  std::string pathAndQuery;

  /// The port, or the scheme's default (80 for http, 443 for https, else empty).
  std::string effectivePort() const;
};

/// The host and port of "host", "host:port", "[v6]" or "[v6]:port".
struct HostPort {
  /// An IPv6 address without its brackets.
  std::string_view host;
  /// Empty when the text names none.
  std::string_view port;
  enum class Fault {
    kNone,
    /// A "[" without its "]": the host is the whole text.
    kNoClosingBracket,
    /// Something other than ":port" after the "]": the host is the address in brackets.
    kTextAfterBracket,
  };
  Fault fault = Fault::kNone;
};

/// Splits `text` at the "]" of a bracketed IPv6 address, otherwise at its last ":". Neither
/// part is checked.
HostPort splitHostPort(std::string_view text);

/// Splits `text`; nothing when it has no "scheme://" or no host, or a port that is not digits.
std::optional<Url> parseUrl(std::string_view text);

/// `text` with the password of its user information (or the whole user part when it has no
/// password), every query value and every query parameter without "=" replaced by "xxxxx",
/// for showing a URL that may carry credentials, its controls escaped (escapeControls). Text
/// that is not a URL comes back with its query redacted all the same.
std::string redactUrl(std::string_view text);

/// `text` with each "%" and the two hexadecimal digits after it (either case) replaced by the
/// byte they spell; nothing when a "%" is not followed by two hexadecimal digits. Every other
/// byte, "+" included, stays as it is.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace qm
