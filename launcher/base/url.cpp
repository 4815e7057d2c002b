// Splitting URLs into their parts, redacting the credentials in them for messages, and
// percent-decoding.
#include "launcher/base/url.h"

#include "launcher/base/text.h"

namespace qm {

namespace {

constexpr std::string_view kRedacted = "xxxxx";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The query of `tail` (what follows "?", up to a "#") with each value after "=", and each
// parameter without one, redacted.
std::string redactQuery(std::string_view query) {
  std::string out;
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(pos, end - pos);
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      // A bare parameter ("?apikey") is as likely a secret as a value.
      if (!pair.empty()) out.append(kRedacted);
    } else if (eq + 1 < pair.size()) {
      out.append(pair.substr(0, eq + 1)).append(kRedacted);
    } else {
      out.append(pair);
    }
    if (end == query.size()) break;
    out.push_back('&');
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::string Url::effectivePort() const {
  if (!port.empty()) return port;
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return {};
}

HostPort splitHostPort(std::string_view text) {
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return {text, {}, HostPort::Fault::kNoClosingBracket};
    const std::string_view host = text.substr(1, close - 1);
    const std::string_view after = text.substr(close + 1);
    if (after.empty()) return {host, {}};
    if (after[0] != ':') return {host, {}, HostPort::Fault::kTextAfterBracket};
    return {host, after.substr(1)};
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return {text, {}};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

std::optional<Url> parseUrl(std::string_view text) {
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  Url url;
  url.scheme = asciiLower(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view tail = authorityEnd == std::string_view::npos ? "" : rest.substr(authorityEnd);
  if (std::size_t hash = tail.find('#'); hash != std::string_view::npos)
    tail = tail.substr(0, hash);
  if (tail.empty() || tail[0] == '?') url.pathAndQuery.push_back('/');
  url.pathAndQuery.append(tail);

  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    std::size_t colon = info.find(':');
    url.user = std::string(info.substr(0, colon));
    if (colon != std::string_view::npos) url.password = std::string(info.substr(colon + 1));
  }
  const auto [host, port, fault] = splitHostPort(authority);
  if (fault != HostPort::Fault::kNone || host.empty() || !isDigits(port)) return std::nullopt;
  url.host = asciiLower(host);
  url.port = std::string(port);
  return url;
}

namespace {

std::string redactedUrl(std::string_view text) {
  std::string out;
  std::size_t sep = text.find("://");
  std::string_view rest = text;
  if (sep != std::string_view::npos) {
    out.append(text.substr(0, sep + 3));
    rest = text.substr(sep + 3);
    std::size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      if (std::size_t colon = info.find(':'); colon != std::string_view::npos) {
        out.append(info.substr(0, colon + 1)).append(kRedacted);
      } else {
        // A user part alone is often a token ("https://ghp_...@host").
        out.append(kRedacted);
      }
      out.append(authority.substr(at));
    } else {
      out.append(authority);
    }
    rest = authorityEnd == std::string_view::npos ? "" : rest.substr(authorityEnd);
  }
  std::size_t q = rest.find('?');
  if (q == std::string_view::npos) return out.append(rest);
  out.append(rest.substr(0, q + 1));
  std::string_view query = rest.substr(q + 1);
  std::size_t hash = query.find('#');
  out.append(redactQuery(query.substr(0, hash)));
  if (hash != std::string_view::npos) out.append(query.substr(hash));
  return out;
}

}  // namespace

std::string redactUrl(std::string_view text) { return escapeControls(redactedUrl(text)); }

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace qm
