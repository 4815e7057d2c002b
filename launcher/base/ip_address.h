// IP addresses, read from their text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qm {

/// An IPv4 or IPv6 address as 16 bytes, an IPv4 one mapped into IPv6 (::ffff:a.b.c.d).
using IpAddress = std::array<std::uint8_t, 16>;

/// The address of dotted IPv4 text ("10.0.0.1") or of IPv6 text without brackets (groups of
/// hex digits with at most one "::"), or nothing.
std::optional<IpAddress> parseIpAddress(std::string_view text);

/// Whether `ip` is an IPv4 address mapped into IPv6.
bool isIpv4(const IpAddress& ip);

}  // namespace qm
