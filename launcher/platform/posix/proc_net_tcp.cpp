// Listening rows of Linux's /proc/net/tcp and /proc/net/tcp6.
#include "launcher/platform/posix/proc_net_tcp.h"

#include <array>
#include <charconv>
#include <cstring>
#include <optional>

namespace qm::platform {

namespace {

// The whitespace-separated fields of one line, up to `out`'s size.
std::size_t splitFields(std::string_view line, std::array<std::string_view, 8>& out) {
  std::size_t n = 0;
  // Stops once `out` is full; further columns, such as the inode, are never looked at.
  while (n < out.size()) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    // A field that runs to the end of the line gives npos, which min() turns into the line's
    // length.
    const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
    out[n++] = line.substr(0, end);
    line.remove_prefix(end);
  }
  return n;
}

std::optional<std::uint32_t> hexNumber(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // from_chars stops at the first character that is no hex digit, so the end must be checked too:
  // "0BB8x" is refused, as is a value over 32 bits.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The address bytes of `hex`: 32-bit words, each printed from the machine's own representation.
template <std::size_t N>
std::optional<std::array<unsigned char, N>> addressBytes(std::string_view hex) {
  if (hex.size() != N * 2) return std::nullopt;
  std::array<unsigned char, N> bytes{};
  for (std::size_t word = 0; word < N / 4; ++word) {
    std::optional<std::uint32_t> value = hexNumber(hex.substr(word * 8, 8));
    if (!value) return std::nullopt;
    // On a little-endian machine "0100007F" reads as 0x0100007F, whose bytes in memory are 7F 00
    // 00 01, that is 127.0.0.1. Copying the representation undoes the kernel's printing on either
    // byte order; shifting the bytes out would not.
    std::memcpy(bytes.data() + word * 4, &*value, 4);
  }
  return bytes;
}

std::optional<ListenerAddress> reachableAddress(std::string_view hex, bool ipv6) {
  if (!ipv6) {
    std::optional<std::array<unsigned char, 4>> b = addressBytes<4>(hex);
    if (!b) return std::nullopt;
    if (*b == std::array<unsigned char, 4>{127, 0, 0, 1}) return ListenerAddress::kIpv4Loopback;
    if (*b == std::array<unsigned char, 4>{}) return ListenerAddress::kIpv4Any;
    return std::nullopt;
  }
  std::optional<std::array<unsigned char, 16>> b = addressBytes<16>(hex);
  if (!b) return std::nullopt;
  std::array<unsigned char, 16> loopback{};
  loopback[15] = 1;
  if (*b == loopback) return ListenerAddress::kIpv6Loopback;
  if (*b == std::array<unsigned char, 16>{}) return ListenerAddress::kIpv6Any;
  return std::nullopt;
}

}  // namespace

std::vector<ProcNetListener> procNetListeners(std::string_view table, bool ipv6, int port) {
  constexpr std::string_view kListen = "0A";
  std::vector<ProcNetListener> out;
  while (!table.empty()) {
    const std::size_t end = std::min(table.find('\n'), table.size());
    const std::string_view line = table.substr(0, end);
    // After a last line without a newline, end + 1 would exceed the size, and remove_prefix must
    // not go past the end.
    table.remove_prefix(std::min(end + 1, table.size()));
    // sl, local_address, rem_address, st, tx_queue:rx_queue, tr:tm->when, retrnsmt, uid.
    std::array<std::string_view, 8> f;
    // The heading line has enough fields too, but its fourth is "st", so the state test drops it.
    if (splitFields(line, f) < f.size() || f[3] != kListen) continue;
    const std::size_t colon = f[1].find(':');
    if (colon == std::string_view::npos) continue;
    // The port is plain hexadecimal with no byte swapping: "0BB8" is 11 * 256 + 184 = 3000.
    std::optional<std::uint32_t> rowPort = hexNumber(f[1].substr(colon + 1));
    if (!rowPort || *rowPort != static_cast<std::uint32_t>(port)) continue;
    std::optional<ListenerAddress> address = reachableAddress(f[1].substr(0, colon), ipv6);
    std::uint32_t uid = 0;
    // The uid is printed in decimal, unlike the address and port.
    auto [uidEnd, ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
    if (!address || ec != std::errc() || uidEnd != f[7].data() + f[7].size()) continue;
    out.push_back(ProcNetListener{*address, uid});
  }
  return out;
}

}  // namespace qm::platform
