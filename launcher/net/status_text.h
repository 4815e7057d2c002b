// HTTP status codes in words, as the launcher shows them.
#pragma once

#include <string>
#include <string_view>

namespace qm::net {

/// The standard reason phrase of an HTTP status code ("Not Found" for 404), or "" when the code
/// has none. HTTP/2 sends no reason phrase, so the client shows this one.
std::string_view standardReasonPhrase(int status);

/// The status text as the launcher shows it: the code, a space and the reason phrase, its
/// controls escaped.
std::string statusText(int status, std::string_view reasonPhrase);

}  // namespace qm::net
