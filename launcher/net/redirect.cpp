// How a redirect's Location header is resolved against the URL it answered.
#include "launcher/net/redirect.h"

#include "launcher/base/text.h"

namespace qm::net {

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> resolveLocation(std::string_view base, std::string_view location) {
  std::size_t sep = base.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view loc = trimSpace(location);
  std::size_t colon = loc.find(':');
  std::size_t firstSpecial = loc.find_first_of("/?#");
  if (colon != std::string_view::npos && colon > 0 &&
      (firstSpecial == std::string_view::npos || colon < firstSpecial)) {
    return std::string(loc);
  }
  std::string_view scheme = base.substr(0, sep);
  if (loc.starts_with("//")) return std::string(scheme) + ":" + std::string(loc);
  std::size_t authorityEnd = base.find_first_of("/?#", sep + 3);
  std::string_view origin = base.substr(0, authorityEnd);
  if (loc.starts_with('/')) return std::string(origin) + std::string(loc);
  std::string_view path = authorityEnd == std::string_view::npos ? "" : base.substr(authorityEnd);
  path = path.substr(0, path.find_first_of("?#"));
  if (loc.empty()) return std::string(base.substr(0, base.find('#')));
  if (loc.starts_with('?')) return std::string(origin) + std::string(path) + std::string(loc);
  std::size_t slash = path.rfind('/');
  std::string folder =
      slash == std::string_view::npos ? "/" : std::string(path.substr(0, slash + 1));
  return std::string(origin) + folder + std::string(loc);
}

}  // namespace qm::net
