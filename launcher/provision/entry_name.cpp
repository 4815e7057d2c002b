// Which archive entry names may be joined onto a destination, in each path style.
#include "launcher/provision/entry_name.h"

#include <array>

#include "launcher/base/text.h"

namespace qm::provision {

namespace {

// Windows opens these as devices in any folder, with any extension.
bool isDeviceName(std::string_view element) {
  std::string_view stem = element.substr(0, element.find('.'));
  // "CON .txt" is still the console: spaces before the extension are dropped.
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string lower = asciiLower(stem);
  static constexpr std::array<std::string_view, 6> kNames = {"con", "prn",    "aux",
                                                             "nul", "conin$", "conout$"};
  for (std::string_view n : kNames) {
    if (lower == n) return true;
  }
  if (lower.size() >= 4 && (lower.starts_with("com") || lower.starts_with("lpt"))) {
    std::string_view digit = std::string_view(lower).substr(3);
    // COM0 to COM9 (and LPT), and the superscript digits ¹ ² ³ that Windows also takes there.
    if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
    if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3") return true;
  }
  return false;
}

bool isWindowsSafeElement(std::string_view element) {
  if (element == "." || element == "..") return true;
  for (char c : element) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' ||
        c == '*') {
      return false;
    }
  }
  if (element.back() == '.' || element.back() == ' ') return false;
  return !isDeviceName(element);
}

}  // namespace

bool isSafeEntryName(std::string_view name, PathStyle style) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (!name.empty() && isPathSeparator(name[0], style)) return false;
  if (style != PathStyle::kWindows) return true;
  for (std::size_t pos = 0; pos < name.size();) {
    std::size_t end = pos;
    while (end < name.size() && !isPathSeparator(name[end], style)) ++end;
    if (end > pos && !isWindowsSafeElement(name.substr(pos, end - pos))) return false;
    pos = end + 1;
  }
  return true;
}

}  // namespace qm::provision
