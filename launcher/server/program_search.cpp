// Program search along PATH (with PATHEXT where the platform has it), never in the current folder;
// portable, so both platforms' rules are tested.
#include "launcher/server/program_search.h"

#include "launcher/base/text.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"
#include "launcher/platform/process.h"

namespace qm {

namespace {

// The parts are views into `text`, so the string behind it must outlive the result. There is one
// part more than there are separators, empty ones included: "a::b" gives "a", "" and "b", and an
// empty text gives one empty part. Callers drop the empty ones themselves.
std::vector<std::string_view> splitList(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t at = text.find(separator);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

std::vector<std::string> candidateNames(std::string_view name,
                                        const std::vector<std::string>& extensions) {
  if (extensions.empty()) return {std::string(name)};
  std::vector<std::string> out;
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    // Only the name's side is lowered here, so the extensions must already be in lower case, as
    // pathExtensions makes them. "tool.EXE" then matches ".exe" and is tried as given, ahead of
    // "tool.EXE.com".
    std::string own = asciiLower(name.substr(dot));
    for (const std::string& ext : extensions) {
      if (ext == own) {
        out.emplace_back(name);
        break;
      }
    }
  }
  for (const std::string& ext : extensions) out.push_back(std::string(name) + ext);
  return out;
}

// The first candidate in `folder` that is an executable file.
std::optional<std::string> findIn(std::string_view folder, const std::vector<std::string>& names,
                                  PathStyle style) {
  for (const std::string& n : names) {
    std::string candidate = joinPath({folder, n}, style);
    if (platform::isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> pathExtensions(const std::optional<std::string>& pathext) {
  std::vector<std::string> out;
  if (pathext) {
    for (std::string_view entry : splitList(*pathext, ';')) {
      entry = trimSpace(entry);
      if (entry.empty()) continue;
      std::string ext = entry.starts_with('.') ? std::string() : std::string(".");
      ext += asciiLower(entry);
      out.push_back(std::move(ext));
    }
  }
  if (out.empty()) out = {".com", ".exe", ".bat", ".cmd"};
  return out;
}

Result<std::string> findProgram(std::string_view name, const ProgramSearch& search) {
  const std::vector<std::string> names = candidateNames(name, search.extensions);
  std::optional<std::string> found;
  for (std::string_view folder : splitList(search.path, search.separator)) {
    // A relative entry such as "." would bring the working directory back into the search.
    if (folder.empty() || !isAbsolutePath(folder, search.style)) continue;
    found = findIn(folder, names, search.style);
    if (found) break;
  }
  // This runs even after a hit on the path, with the same candidate names, so a "tool.bat" here
  // also blocks a "tool.exe" found there.
  std::optional<std::string> inWorkingDirectory =
      findIn(search.workingDirectory, names, search.style);
  // When the working directory is itself on the path, both searches can reach one file, and that
  // is allowed.
  if (inWorkingDirectory && !(found && platform::sameFile(*found, *inWorkingDirectory))) {
    return fail(Error::make("refusing to run " + escapeControls(*inWorkingDirectory) +
                            " from the current directory"));
  }
  if (!found) {
    return fail(Error::make(escapeControls(name) + ": executable file not found in PATH",
                            ErrorKind::kNotExist));
  }
  return *found;
}

ProgramSearch launcherProgramSearch() {
  ProgramSearch search;
  // An unset `PATH` becomes one empty entry, which findProgram skips.
  search.path = platform::getEnv("PATH").value_or("");
  search.separator = platform::pathListSeparator();
  search.style = platform::pathStyle();
  // Otherwise the extensions stay empty, and candidateNames returns the bare name alone.
  if (platform::searchUsesPathExt()) {
    search.extensions = pathExtensions(platform::getEnv("PATHEXT"));
  }
  return search;
}

}  // namespace qm
