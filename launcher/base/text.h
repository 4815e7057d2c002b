// Small text helpers: formatting with "%s", case folding, trimming, escaping for the console, hex
// digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qm {

/// `text` with every occurrence of `from` replaced by `to`.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

/// `format` with each "%s" replaced by the next argument, in order. Placeholders beyond the
/// arguments stay as they are; a "%%" is written as "%".
std::string formatText(std::string_view format, std::initializer_list<std::string_view> args);

/// ASCII letters folded to lower case; other bytes unchanged.
std::string asciiLower(std::string_view text);

/// Whether `a` and `b` are equal when ASCII letters are compared without regard to case.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

/// `text` without the white space (space, tab, CR, LF, VT, FF) at either end.
std::string_view trimSpace(std::string_view text);

/// `text` safe to write to a terminal on one line: bytes below 0x20 (LF and CR included), 0x7F,
/// the bytes of the C1 controls U+0080 to U+009F, of the direction marks and embeddings
/// U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069, and every byte that is not part of
/// valid UTF-8 are written as "\xNN" (upper case digits); everything else, the backslash
/// included, stays as it is. The result holds printable text alone, so escaping it again
/// changes nothing. Every text from outside the launcher (a URL, a path, a name, a header, a
/// setting) passes through it where it enters a message or a line, so that only the launcher's
/// own line ends reach the console.
std::string escapeControls(std::string_view text);

/// The first of `texts` that holds a NUL character (which no C string, command line or
/// environment block can carry), or nullptr when none does.
const std::string* firstWithNul(std::span<const std::string> texts);

/// The letter case of hexadecimal digits.
enum class HexCase { kLower, kUpper };

/// The low `digits` hexadecimal digits of `value` (at most 16), most significant first, with
/// leading zeros: hexDigits(0xC0000005, 8, HexCase::kUpper) is "C0000005".
std::string hexDigits(std::uint64_t value, int digits, HexCase letters = HexCase::kLower);

/// `size` bytes at `data` as lowercase hexadecimal digits, two per byte.
std::string lowerHex(const std::uint8_t* data, std::size_t size);

}  // namespace qm
