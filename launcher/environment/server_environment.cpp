// The server's environment list, where the last occurrence of a name takes effect.
#include "launcher/environment/server_environment.h"

#include <unordered_map>

#include "launcher/base/text.h"

namespace qm {

namespace {

// The name of a "name=value" entry. Windows keeps per-drive folders in entries such as
// "=C:=C:\x", whose name begins with the "=".
std::string_view entryName(std::string_view entry) {
  std::size_t eq = entry.find('=', 1);
  return entry.substr(0, eq);
}

}  // namespace

Result<std::vector<std::string>> serverEnvironment(const std::vector<std::string>& entries,
                                                   bool ignoreCase,
                                                   const std::optional<std::string>& systemRoot) {
  auto key = [ignoreCase](std::string_view name) {
    return ignoreCase ? asciiLower(name) : std::string(name);
  };
  if (const std::string* bad = firstWithNul(entries)) {
    const std::string_view name = entryName(*bad);
    return fail(Error::make("environment entry contains a NUL character: " +
                            escapeControls(name.substr(0, name.find('\0')))));
  }
  std::unordered_map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < entries.size(); ++i) last[key(entryName(entries[i]))] = i;
  std::vector<std::string> out;
  out.reserve(last.size() + 1);
  bool hasSystemRoot = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string name = key(entryName(entries[i]));
    if (last[name] != i) continue;
    hasSystemRoot = hasSystemRoot || equalsIgnoreCase(name, "SYSTEMROOT");
    out.push_back(entries[i]);
  }
  if (!hasSystemRoot && systemRoot) out.push_back("SYSTEMROOT=" + *systemRoot);
  return out;
}

}  // namespace qm
