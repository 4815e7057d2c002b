// Small text helpers: formatting, replacing, case folding, trimming, escaping, hex and NUL checks.
#include "launcher/base/text.h"

#include <algorithm>

namespace qm {

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) return std::string(text);
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text, pos, hit - pos).append(to);
    pos = hit + from.size();
  }
  out.append(text, pos);
  return out;
}

std::string formatText(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
      if (format[i + 1] == 's' && next != args.end()) {
        out.append(*next++);
        ++i;
        continue;
      }
    }
    out.push_back(format[i]);
  }
  return out;
}

static char lowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerByte(c);
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerByte(a[i]) != lowerByte(b[i])) return false;
  }
  return true;
}

std::string_view trimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  std::size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(kSpace);
  return text.substr(begin, end - begin + 1);
}

namespace {

// The length of the valid UTF-8 sequence at the start of `s` (1 to 4), or 0 when there is none
// (a stray continuation byte, an overlong form, a surrogate, a code point above U+10FFFF, or a
// sequence cut short).
std::size_t utf8SequenceLength(std::string_view s) {
  const auto b = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // The allowed range of the second byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n || b(1) < low || b(1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return n;
}

void appendHex(std::string& out, std::uint64_t value, int digits, HexCase letters) {
  const char* alphabet = letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out.push_back(alphabet[(value >> shift) & 0xF]);
  }
}

// Whether the sequence of `n` bytes at the start of `s` is one of the invisible marks that turn
// the direction of the text around them: U+200E, U+200F (E2 80 8E, E2 80 8F), U+202A to U+202E
// (E2 80 AA to E2 80 AE) and U+2066 to U+2069 (E2 81 A6 to E2 81 A9).
bool directionMark(std::string_view s, std::size_t n) {
  if (n != 3 || static_cast<unsigned char>(s[0]) != 0xE2) return false;
  const auto second = static_cast<unsigned char>(s[1]);
  const auto third = static_cast<unsigned char>(s[2]);
  if (second == 0x80) return third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE);
  return second == 0x81 && third >= 0xA6 && third <= 0xA9;
}

void appendEscaped(std::string& out, unsigned char c) {
  out.append("\\x");
  appendHex(out, c, 2, HexCase::kUpper);
}

}  // namespace

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t n = utf8SequenceLength(text);
    const auto lead = static_cast<unsigned char>(text[0]);
    // U+0080 to U+009F are C2 80 to C2 9F.
    const bool c1 = n == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) <= 0x9F;
    if (n == 0 || c1 || lead < 0x20 || lead == 0x7F || directionMark(text, n)) {
      for (std::size_t i = 0; i < std::max<std::size_t>(n, 1); ++i) {
        appendEscaped(out, static_cast<unsigned char>(text[i]));
      }
      text.remove_prefix(std::max<std::size_t>(n, 1));
    } else {
      out.append(text.substr(0, n));
      text.remove_prefix(n);
    }
  }
  return out;
}

const std::string* firstWithNul(std::span<const std::string> texts) {
  for (const std::string& text : texts) {
    if (text.find('\0') != std::string::npos) return &text;
  }
  return nullptr;
}

std::string hexDigits(std::uint64_t value, int digits, HexCase letters) {
  std::string out;
  appendHex(out, value, std::clamp(digits, 0, 16), letters);
  return out;
}

std::string lowerHex(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) appendHex(out, data[i], 2, HexCase::kLower);
  return out;
}

}  // namespace qm
