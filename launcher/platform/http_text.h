#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm {

/// The standard reason phrase of an HTTP status code ("Not Found" for 404), or "" when the code
/// has none. HTTP/2 sends no reason phrase, so the client shows this one.
std::string_view standardReasonPhrase(int status);

/// The status text as the launcher shows it: the code, a space and the reason phrase.
std::string statusText(int status, std::string_view reasonPhrase);

/// The absolute URL that a redirect's Location header `location` names, relative to `base`:
/// absolute URLs as they are, "//host/..." with the base's scheme, "/path" on the base's
/// authority, anything else relative to the base path's folder. Nothing when `base` is not an
/// absolute URL.
std::optional<std::string> resolveLocation(std::string_view base, std::string_view location);

}  // namespace qm
