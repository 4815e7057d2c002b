// The .env.local lint: the launcher's parser for what counts, a walk of the same lines for why a
// line does not.
#include "launcher/pack/env_lint.h"

#include <algorithm>
#include <optional>

#include "launcher/base/text.h"
#include "launcher/environment/env_file.h"

namespace qm::pack {

namespace {

// Lints the text of an environment file in two separate passes. The first splits the content into
// lines and hands each name to Walk, which gathers warnings about lines that do not do what they
// seem to; the second runs the launcher's parser to list the variable names. Both use setName to
// tell which names are already taken, so the warnings and the list follow one rule.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What the launcher puts in the server's environment whatever the file says.
constexpr std::string_view kLauncherSets[] = {"DATA_DIR", "PORT", "PATH"};
// What every Windows user's environment holds, so that a line for it never counts there.
constexpr std::string_view kWindowsSets[] = {
    "SYSTEMROOT",  "WINDIR",       "COMSPEC",      "PATHEXT",   "TEMP",    "TMP",
    "USERPROFILE", "APPDATA",      "LOCALAPPDATA", "USERNAME",  "OS",      "SYSTEMDRIVE",
    "PROGRAMDATA", "PROGRAMFILES", "COMPUTERNAME", "HOMEDRIVE", "HOMEPATH"};

// Returns the listed spelling, not the caller's, so that a warning can show both. On Windows
// "Path" gives "PATH"; elsewhere case counts, and "Path" gives nothing.
std::optional<std::string_view> setName(std::string_view name, bool windows) {
  for (std::string_view set : kLauncherSets) {
    if (windows ? equalsIgnoreCase(name, set) : name == set) return set;
  }
  if (!windows) return std::nullopt;
  for (std::string_view set : kWindowsSets) {
    if (equalsIgnoreCase(name, set)) return set;
  }
  return std::nullopt;
}

std::string lineText(std::size_t number) { return "line " + std::to_string(number) + ": "; }

// Expects lines in file order, because each name is compared with those recorded before it.
class Walk {
 public:
  explicit Walk(bool windows) : windows_(windows) {}

  void line(std::size_t number, std::string_view name) {
    const std::string at = lineText(number);
    if (number == 1 && name.starts_with(kByteOrderMark)) {
      warnings.push_back(at +
                         "the file begins with a byte-order mark, which becomes part of the "
                         "first name: save it as UTF-8 without one");
      // Dropped so that the checks below see the bare name.
      name.remove_prefix(kByteOrderMark.size());
    }
    // Warns but goes on with the prefix still in the name, so "export PORT" does not also match
    // PORT below.
    if (name.starts_with("export ")) {
      warnings.push_back(at + formatText("the name is \"%s\": the launcher reads no shell "
                                         "syntax; write the name alone",
                                         {escapeControls(name)}));
    }
    if (std::optional<std::string_view> set = setName(name, windows_)) {
      // Can be false only on Windows, as elsewhere setName matches exactly.
      const bool sameSpelling = name == *set;
      warnings.push_back(
          at + (sameSpelling ? formatText("%s is set by the launcher or the system; this line "
                                          "never changes it",
                                          {*set})
                             : formatText("%s differs from %s only in letter case, which is the "
                                          "same variable on Windows; this line never changes it",
                                          {escapeControls(name), *set})));
      return;
    }
    if (!windows_) return;
    for (const auto& [seen, seenLine] : seen_) {
      if (seen != name && equalsIgnoreCase(seen, name)) {
        warnings.push_back(at + formatText("%s differs from %s (line %s) only in letter case, "
                                           "which is the same variable on Windows",
                                           {escapeControls(name), escapeControls(seen),
                                            std::to_string(seenLine)}));
        return;
      }
    }
    seen_.emplace_back(std::string(name), number);
  }

  std::vector<std::string> warnings;

 private:
  bool windows_;
  std::vector<std::pair<std::string, std::size_t>> seen_;
};

}  // namespace

EnvLint lintEnvFile(std::string_view content, bool windows) {
  EnvLint out;
  Walk walk(windows);
  std::size_t number = 0;
  std::string_view rest = content;
  while (!rest.empty()) {
    // Blank and comment lines count too, so the numbers match those an editor shows.
    ++number;
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline takes all that remains, which ends the loop; otherwise the
    // newline goes too.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // Measured before trimming, so surrounding spaces count towards the limit.
    if (line.size() >= kEnvFileLineLimit) {
      walk.warnings.push_back(lineText(number) +
                              "64 KiB or longer: the launcher stops reading the file here, and "
                              "neither this line nor any after it counts");
      break;
    }
    line = trimSpace(line);
    const std::size_t eq = line.find('=');
    if (line.empty() || line.front() == '#' || eq == std::string_view::npos) continue;
    walk.line(number, trimSpace(line.substr(0, eq)));
  }
  out.warnings = std::move(walk.warnings);
  for (const std::string& entry : parseEnvFile(content, [windows](std::string_view name) {
         return setName(name, windows).has_value();
       })) {
    // Cuts at the first '=', so "A=b=c" gives "A" and no value reaches the result.
    out.variables.push_back(entry.substr(0, entry.find('=')));
  }
  return out;
}

}  // namespace qm::pack
