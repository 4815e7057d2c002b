// The .env.local reader: lines, trimming, comments and names that stay as the launcher has them.
#include "launcher/environment/env_file.h"

#include <optional>

#include "launcher/platform/process.h"

namespace qm {

namespace {

// The characters of Unicode's White_Space property, in UTF-8.
constexpr std::string_view kWhiteSpace[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::size_t leadingSpace(std::string_view text) {
  for (std::string_view space : kWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailingSpace(std::string_view text) {
  for (std::string_view space : kWhiteSpace) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

std::string_view trimWhiteSpace(std::string_view text) {
  while (std::size_t n = leadingSpace(text)) text.remove_prefix(n);
  while (std::size_t n = trailingSpace(text)) text.remove_suffix(n);
  return text;
}

}  // namespace

std::vector<std::string> parseEnvFile(std::string_view content, const EnvHasValue& hasValue) {
  std::vector<std::string> entries;
  while (!content.empty()) {
    std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (line.size() >= kEnvFileLineLimit) break;
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    line = trimWhiteSpace(line);
    if (line.empty() || line.front() == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = trimWhiteSpace(line.substr(0, eq));
    std::string_view value = trimWhiteSpace(line.substr(eq + 1));
    if (hasValue(name)) continue;
    std::string entry(name);
    entry.append("=").append(value);
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool launcherEnvHasValue(std::string_view name) {
  // No variable can have a name with a NUL in it; the system would see only the part before.
  if (name.find('\0') != std::string_view::npos) return false;
  std::optional<std::string> value = platform::getEnv(name);
  return value && !value->empty();
}

}  // namespace qm
