// The .env.local reader.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

/// Lines this long or longer, counted before their LF, end the reading of `.env.local`.
inline constexpr std::size_t kEnvFileLineLimit = 65536;

/// Answers whether the launcher's own environment holds a non-empty value under a name.
using EnvHasValue = std::function<bool(std::string_view name)>;

/// The entries of a `.env.local` file, as "name=value" texts in file order, duplicates kept.
/// Lines end at LF (a CR before it is dropped); each is trimmed of white space at both ends;
/// empty lines, lines starting with "#" and lines without "=" are skipped. The line splits at
/// its first "=" into a name and a value, each trimmed and otherwise kept as written (a byte
/// order mark stays part of the first name). A line whose name `hasValue` reports is skipped.
/// The first line of `kEnvFileLineLimit` bytes or more ends the reading; the entries before it
/// are kept.
std::vector<std::string> parseEnvFile(std::string_view content, const EnvHasValue& hasValue);

/// The launcher's own lookup: whether the environment holds `name` with a non-empty value,
/// names compared as the platform does (without regard to case on Windows).
bool launcherEnvHasValue(std::string_view name);

}  // namespace qm
