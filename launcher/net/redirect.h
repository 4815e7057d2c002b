// Redirects: which answers are redirects, and the URL a Location header leads to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm::net {

/// Whether `status` sends the client on to its Location (301, 302, 303, 307, 308).
bool isRedirect(int status);

/// The absolute URL that a redirect's Location header `location` names, relative to `base`:
/// absolute URLs as they are, "//host/..." with the base's scheme, "/path" on the base's
/// authority, anything else relative to the base path's folder. Nothing when `base` is not an
/// absolute URL.
std::optional<std::string> resolveLocation(std::string_view base, std::string_view location);

}  // namespace qm::net
