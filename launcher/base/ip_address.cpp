// Reading IPv4 and IPv6 addresses.
#include "launcher/base/ip_address.h"

namespace qm {

namespace {

// Dotted IPv4 text, four decimal parts of at most three digits each.
std::optional<IpAddress> parseIpv4(std::string_view text) {
  // The bytes not written below stay zero, which with the two 0xFF bytes gives the prefix isIpv4
  // looks for.
  IpAddress out{};
  out[10] = out[11] = 0xFF;
  int part = 0;
  std::size_t pos = 0;
  for (; part < 4; ++part) {
    std::size_t end = text.find('.', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view digits = text.substr(pos, end - pos);
    // Three digits at most keep value at 999 or less, so the sum cannot overflow before the range
    // check. Leading zeros are read as decimal: "010" is 10.
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    int value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    out[12 + part] = static_cast<std::uint8_t>(value);
    // Leaving here skips the ++part, so part keeps the index of the last part read. "10.1.2" stops
    // at 2, and "10.1.2.3.4" runs on until part is 4; only 3 is accepted.
    if (end == text.size()) break;
    pos = end + 1;
  }
  if (part != 3) return std::nullopt;
  return out;
}

// The value of one group of IPv6 text, one to four hex digits.
std::optional<std::uint16_t> hexGroup(std::string_view hex) {
  if (hex.empty() || hex.size() > 4) return std::nullopt;
  std::uint16_t value = 0;
  for (char c : hex) {
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return std::nullopt;
    value = static_cast<std::uint16_t>(value * 16 + d);
  }
  return value;
}

// IPv6 text: groups of hex digits with at most one "::".
std::optional<IpAddress> parseIpv6(std::string_view text) {
  std::array<std::uint16_t, 8> groups{};
  int before = 0, after = 0;
  // Groups after the "::" wait here, since their final place depends on how many follow.
  std::array<std::uint16_t, 8> tail{};
  bool gap = false;
  std::size_t pos = 0;
  // A leading "::" is taken before the loop, which would otherwise find an empty first group and
  // refuse it.
  if (text.starts_with("::")) {
    gap = true;
    pos = 2;
  }
  while (pos < text.size()) {
    std::size_t end = text.find(':', pos);
    if (end == std::string_view::npos) end = text.size();
    std::optional<std::uint16_t> value = hexGroup(text.substr(pos, end - pos));
    if (!value) return std::nullopt;
    if (gap) {
      if (after >= 8) return std::nullopt;
      tail[after++] = *value;
    } else {
      if (before >= 8) return std::nullopt;
      groups[before++] = *value;
    }
    if (end == text.size()) break;
    pos = end + 1;
    // A second colon right after a separator is the "::". From then on values go to tail, and
    // another one is refused.
    if (pos < text.size() && text[pos] == ':') {
      if (gap) return std::nullopt;
      gap = true;
      ++pos;
    }
  }
  if (before + after > 8 || (!gap && before != 8)) return std::nullopt;
  // The tail moves to the right end: for "fd00::A:1" after is 2, so A lands in group 6 and 1 in
  // group 7. The groups between keep their initial zero.
  for (int i = 0; i < after; ++i) groups[8 - after + i] = tail[i];
  IpAddress out{};
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
  }
  return out;
}

}  // namespace

std::optional<IpAddress> parseIpAddress(std::string_view text) {
  // Dotted IPv4 has no colon, so one is enough to choose the parser. Empty text goes to parseIpv4,
  // which refuses its empty first part.
  if (text.find(':') == std::string_view::npos) return parseIpv4(text);
  return parseIpv6(text);
}

bool isIpv4(const IpAddress& ip) {
  for (int i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xFF && ip[11] == 0xFF;
}

}  // namespace qm
