// Finding the runtime's folder in an archive's names: a rule on names alone, no file read.
#include "launcher/pack/runtime_root.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "launcher/base/text.h"

namespace qm::pack {

namespace {

// The names listed in a message before "and N more".
constexpr std::size_t kShown = 8;

struct Candidate {
  std::string prefix;
  Runtime runtime;
  std::string executable;
};

std::vector<Runtime> runtimesOf(std::optional<Runtime> wanted) {
  if (wanted) return {*wanted};
  std::vector<Runtime> all;
  for (Runtime r = 0; r < kRuntimeCount; ++r) all.push_back(r);
  return all;
}

// The executables the launcher and the server's PATH find a runtime by, relative to its folder.
std::vector<std::string_view> runtimeExecutables(Runtime runtime) {
  return {kRuntimes[runtime].windowsExecutable, kRuntimes[runtime].posixExecutable};
}

// The first element of `name` with its `/`, or the name itself when it has none.
std::string topOf(std::string_view name) {
  const std::size_t slash = name.find('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(0, slash + 1));
}

std::string shownList(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < kShown; ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  if (items.size() > kShown)
    out += formatText(" and %s more", {std::to_string(items.size() - kShown)});
  return out.empty() ? "nothing" : out;
}

std::string executablesText(std::optional<Runtime> wanted) {
  std::vector<std::string> names;
  for (Runtime r : runtimesOf(wanted)) {
    for (std::string_view exe : runtimeExecutables(r)) names.emplace_back(exe);
  }
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += i == 0 ? "" : (i + 1 == names.size() ? " or " : ", ");
    out += names[i];
  }
  return out;
}

// Every file whose name ends in an executable under a folder of its own at most one level down,
// and, for the message, those that lie deeper.
std::vector<Candidate> candidatesOf(const std::vector<ListedName>& names,
                                    std::optional<Runtime> wanted,
                                    std::vector<std::string>& deeper) {
  std::vector<Candidate> found;
  for (const ListedName& n : names) {
    if (n.directory) continue;
    for (Runtime r : runtimesOf(wanted)) {
      for (std::string_view exe : runtimeExecutables(r)) {
        std::string suffix = "/";
        suffix += exe;
        std::string prefix;
        if (n.name == exe) {
          prefix = "";
        } else if (n.name.ends_with(suffix)) {
          prefix = n.name.substr(0, n.name.size() - exe.size());
          if (prefix.find('/') != prefix.size() - 1) {
            deeper.push_back(n.name);
            continue;
          }
        } else {
          continue;
        }
        found.push_back({prefix, r, std::string(exe)});
      }
    }
  }
  return found;
}

Error noRuntime(const std::vector<std::string>& tops, const std::vector<std::string>& deeper,
                std::optional<Runtime> wanted, std::string_view source) {
  std::string message =
      formatText("%s holds no %s at its root or in its one top folder; it holds %s",
                 {source, executablesText(wanted), shownList(tops)});
  if (!deeper.empty()) message += formatText(" (found deeper: %s)", {shownList(deeper)});
  return Error::make(message);
}

}  // namespace

Result<RuntimeRoot> findRuntimeRoot(const std::vector<ListedName>& names,
                                    std::optional<Runtime> wanted, std::string_view source) {
  std::set<std::string> topSet;
  for (const ListedName& n : names) topSet.insert(topOf(n.name));
  const std::vector<std::string> tops(topSet.begin(), topSet.end());
  std::vector<std::string> deeper;
  const std::vector<Candidate> found = candidatesOf(names, wanted, deeper);
  if (found.empty()) return fail(noRuntime(tops, deeper, wanted, source));
  std::set<std::string> folders;
  for (const Candidate& c : found) folders.insert(c.prefix.empty() ? "the root" : c.prefix);
  if (folders.size() > 1) {
    const std::vector<std::string> listed(folders.begin(), folders.end());
    return fail(Error::make(
        formatText("%s holds more than one runtime folder: %s", {source, shownList(listed)})));
  }
  const Candidate& c = found.front();
  if (!c.prefix.empty() && tops.size() > 1) {
    std::vector<std::string> beside;
    std::copy_if(tops.begin(), tops.end(), std::back_inserter(beside),
                 [&](const std::string& t) { return t != c.prefix; });
    return fail(Error::make(formatText("%s holds %s in %s, and beside that folder %s",
                                       {source, c.executable, c.prefix, shownList(beside)})));
  }
  return RuntimeRoot{.prefix = c.prefix, .runtime = c.runtime, .executable = c.executable};
}

}  // namespace qm::pack
