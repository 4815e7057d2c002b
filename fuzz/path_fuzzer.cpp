#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "launcher/base/path.h"

// Input: a destination and an entry name, split at the first newline. A target that passes the
// containment test never lies outside the destination, in either separator style.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nl = input.find('\n');
  if (nl == std::string_view::npos) return 0;
  for (qm::PathStyle style : {qm::PathStyle::kPosix, qm::PathStyle::kWindows}) {
    const char sep = style == qm::PathStyle::kWindows ? '\\' : '/';
    const std::string dest = qm::cleanPath(input.substr(0, nl), style);
    if (qm::cleanPath(dest, style) != dest) std::abort();
    std::optional<std::string> target = qm::containedPath(dest, input.substr(nl + 1), style);
    if (!target) continue;
    if (qm::cleanPath(*target, style) != *target) std::abort();
    std::string prefix = dest.ends_with(sep) ? dest : dest + sep;
    if (!target->starts_with(prefix)) std::abort();
    // Inside means: no element of the rest climbs back out.
    std::string_view rest = std::string_view(*target).substr(prefix.size());
    for (std::size_t pos = 0; pos <= rest.size();) {
      std::size_t end = rest.find(sep, pos);
      if (end == std::string_view::npos) end = rest.size();
      std::string_view element = rest.substr(pos, end - pos);
      if (element == ".." || element == "." || element.empty()) std::abort();
      pos = end + 1;
    }
  }
  return 0;
}
