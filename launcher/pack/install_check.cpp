// The install directory's check, one step per thing a first start on a user's machine needs.
#include "launcher/pack/install_check.h"

#include <algorithm>
#include <optional>

#include "launcher/base/path.h"
#include "launcher/base/text.h"
#include "launcher/base/url.h"
#include "launcher/pack/archive_check.h"
#include "launcher/pack/env_lint.h"
#include "launcher/pack/fetch.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"
#include "launcher/platform/invocation.h"
#include "launcher/provision/download.h"
#include "launcher/provision/download_messages.h"
#include "launcher/provision/manifest.h"
#include "launcher/provision/temp_archive.h"
#include "launcher/provision/unpack.h"

namespace qm::pack {

namespace {

constexpr std::size_t kWindowsPathLimit = 259;
// Both limits are inclusive: a path of exactly 259 units or 4095 bytes passes.
constexpr std::size_t kPosixPathLimit = 4095;
// Bounds deepestFile's recursion, which starts at 0: a folder at depth 65 is not listed and counts
// by its own name.
constexpr int kWalkDepth = 64;

// Characters as Windows counts them in a path: UTF-16 units.
std::size_t utf16Length(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) {
    // Continuation bytes (10xxxxxx) add nothing, so each character counts once, at its lead byte:
    // "é", C3 A9, gives 1.
    if ((c & 0xC0) != 0x80) ++n;
    // A lead byte from F0 starts a four-byte character, which UTF-16 writes as a surrogate pair:
    // F0 9F 98 80 gives 2.
    if (c >= 0xF0) ++n;
  }
  return n;
}

// SHA-256 has 32 bytes, hence 64 digits; either letter case is accepted.
bool isHexDigest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Whether `name` is a download's or a repack's temporary file; a runtime's staging folder is not.
bool isTemporaryName(const std::string& name) {
  // Remembers a match with a staging folder, which leftovers() reports by itself; the ".partial"
  // rule below would otherwise report such a name twice.
  bool staging = false;
  for (const RuntimeKind& row : kRuntimes) {
    if (provision::isTempArchiveName(name, row.displayName)) return true;
    staging = staging || name == provision::stagingFolderFor(std::string(row.folder));
  }
  return (name.starts_with("qm-pack-") && name.ends_with(".zip")) ||
         (name.ends_with(".partial") && !staging);
}

// Holds references to the caller's report and options, so both must outlive it. The steps talk to
// each other through report_: launcher() writes the system that windows() reads.
class Check {
 public:
  Check(InstallReport& report, const CheckOptions& options) : report_(report), options_(options) {}

  void run();

 private:
  // Joined in the host's path style, because these paths are opened here, whatever system the
  // install is for.
  std::string at(std::string_view rel) const {
    return joinPath({report_.root, rel}, platform::pathStyle());
  }
  void error(std::string_view check, std::string message) {
    report_.findings.push_back({Severity::kError, std::string(check), std::move(message)});
  }
  void warning(std::string_view check, std::string message) {
    report_.findings.push_back({Severity::kWarning, std::string(check), std::move(message)});
  }
  // The install's system, not the host's; meaningful only after launcher() has run.
  bool windows() const { return report_.system == "windows"; }

  void launcher();
  void server();
  std::optional<provision::RuntimeManifest> manifest();
  void runtime(Runtime r, const std::optional<provision::RuntimeEntry>& entry);
  void runtimeFolder(const RuntimeKind& row);
  void runtimeDownload(Runtime r, const provision::RuntimeEntry& entry);
  void pathLength(const RuntimeKind& row, std::string_view deepest);
  void leftovers();
  void envFile();

  InstallReport& report_;
  const CheckOptions& options_;
};

// A missing or invalid manifest leaves every runtime without an entry, so a missing Node.js folder
// is then reported as well.
void Check::run() {
  launcher();
  server();
  std::optional<provision::RuntimeManifest> m = manifest();
  for (Runtime r = 0; r < kRuntimeCount; ++r) runtime(r, m ? m->runtimes[r] : std::nullopt);
  leftovers();
  envFile();
}

void Check::launcher() {
  // statPath returns an error, so its negation means that the path exists.
  const bool win = !platform::statPath(at("quillmoor.exe"));
  const bool posix = !platform::statPath(at("quillmoor"));
  const bool hostPosix = platform::pathStyle() == PathStyle::kPosix;
  if (!win && !posix) {
    // With no launcher to go by, the host's system stands in, so that the remaining checks still
    // have rules to follow.
    report_.system = hostPosix ? "posix" : "windows";
    error("launcher", "no launcher: neither quillmoor.exe (Windows) nor quillmoor (POSIX)");
    return;
  }
  // When both launchers are there, the install counts as Windows.
  report_.system = win ? "windows" : "posix";
  // The permission to execute is looked at only on a POSIX host.
  if (!win && hostPosix && !platform::isExecutableFile(at("quillmoor"))) {
    error("launcher", "quillmoor is not an executable file");
  }
}

void Check::server() {
  Result<platform::File> script = platform::File::openRegular(at("app/server.js"));
  if (!script) error("server", formatText("app/server.js: %s", {script.error().message()}));
}

std::optional<provision::RuntimeManifest> Check::manifest() {
  Result<std::optional<std::string>> text = platform::readSettingsFile(at("manifest.json"));
  if (!text) {
    error("manifest", formatText("cannot read manifest.json: %s", {text.error().message()}));
    return std::nullopt;
  }
  // No manifest is no finding here: runtimes may be shipped as folders, and runtime() reports a
  // missing Node.js.
  if (!*text) return std::nullopt;
  Result<provision::RuntimeManifest> decoded = provision::decodeManifest(**text);
  if (!decoded) {
    error("manifest", formatText("invalid manifest.json: %s", {decoded.error().message()}));
    return std::nullopt;
  }
  return *decoded;
}

// A folder takes precedence: when it exists, the manifest's entry for that runtime is not looked
// at. An entry with an empty URL counts as none.
void Check::runtime(Runtime r, const std::optional<provision::RuntimeEntry>& entry) {
  const RuntimeKind& row = kRuntimes[r];
  const std::string name(row.displayName);
  if (!platform::statPath(at(row.folder))) return runtimeFolder(row);
  if (entry && !entry->URL.empty()) return runtimeDownload(r, *entry);
  // The server runs on Node.js: a start without it fails.
  if (r == kNodeRuntime) {
    error(row.folder, formatText("no %s/ folder, and manifest.json names no %s download: the "
                                 "start fails",
                                 {row.folder, name}));
  }
}

// The deepest file under `folder`, relative to it.
std::string deepestFile(const std::string& folder, const std::string& rel, int depth) {
  // Deepest means the longest relative path in bytes, not the most nested one. An empty folder, or
  // one that cannot be listed, counts by its own name, and for the top folder that name is "".
  if (depth > kWalkDepth) return rel;
  Result<std::vector<std::string>> names = platform::listDirectory(folder);
  std::string deepest = rel;
  if (!names) return deepest;
  for (const std::string& n : *names) {
    // Always joined with "/", whatever the host; pathLength turns it into backslashes for a
    // Windows install.
    const std::string child = rel.empty() ? n : rel + "/" + n;
    const std::string path = joinPath({folder, n}, platform::pathStyle());
    const std::string found =
        platform::isDirectory(path) ? deepestFile(path, child, depth + 1) : child;
    if (found.size() > deepest.size()) deepest = found;
  }
  return deepest;
}

void Check::runtimeFolder(const RuntimeKind& row) {
  const std::string_view exe = windows() ? row.windowsExecutable : row.posixExecutable;
  const std::string rel = std::string(row.folder) + "/" + std::string(exe);
  // An executable bit is asked for only when install and host are both POSIX; otherwise a regular
  // file that opens is enough.
  const bool present = windows() || platform::pathStyle() == PathStyle::kWindows
                           ? platform::File::openRegular(at(rel)).has_value()
                           : platform::isExecutableFile(at(rel));
  if (!present) {
    // The message shows the last part of the name: "bin/node" gives "node". Without a slash, rfind
    // returns npos, and npos + 1 wraps to 0, which keeps the whole name.
    error(row.folder, formatText("%s/ is there without %s: the start fails with \"%s not "
                                 "found\"",
                                 {row.folder, exe, exe.substr(exe.rfind('/') + 1)}));
    return;
  }
  pathLength(row, deepestFile(at(row.folder), "", 0));
}

// Goes from the cheap tests to the costly ones and stops at the first that fails, so a runtime
// gets at most one finding from here.
void Check::runtimeDownload(Runtime r, const provision::RuntimeEntry& entry) {
  const RuntimeKind& row = kRuntimes[r];
  const std::string name(row.displayName);
  std::optional<Url> url = parseUrl(entry.URL);
  if (!url || (url->scheme != "http" && url->scheme != "https")) {
    return error(row.folder, formatText("manifest.json names %s by %s, which is no http or https "
                                        "URL",
                                        {name, redactUrl(entry.URL)}));
  }
  if (!isHexDigest(entry.SHA256)) {
    return error(row.folder, formatText("manifest.json gives %s the sha256 \"%s\", which is not 64 "
                                        "hexadecimal digits: every download would fail its check",
                                        {name, escapeControls(entry.SHA256)}));
  }
  // Placed after the tests of form, which need no network and so run offline too.
  if (options_.offline) return;
  // Owns the temporary file, so it has to live until checkRuntimeArchive has read it.
  Result<DownloadedArchive> archive = downloadArchive(entry.URL, options_.fetch);
  if (!archive) return error(row.folder, formatText("%s: %s", {name, archive.error().message()}));
  // Compared before the archive is opened, so a wrong download is reported as such and not as a
  // damaged zip.
  if (!provision::checksumMatches(entry.SHA256, archive->digest().sha256)) {
    return error(row.folder,
                 formatText("the archive at %s has the SHA-256 %s, manifest.json "
                            "names %s: every start would refuse it",
                            {redactUrl(entry.URL), archive->digest().sha256, entry.SHA256}));
  }
  Result<CheckedArchive> checked = checkRuntimeArchive(archive->path(), r);
  if (!checked) {
    // The message names the downloaded copy, which is gone by the time it is read.
    return error(row.folder, replaceAll(checked.error().message(), archive->path(),
                                        "the archive at " + redactUrl(entry.URL)));
  }
  const std::string_view exe = windows() ? row.windowsExecutable : row.posixExecutable;
  // Catches an archive that is sound but made for the other system.
  if (checked->root.executable != exe) {
    return error(row.folder, formatText("the archive at %s holds %s, but the launcher for %s "
                                        "looks for %s",
                                        {redactUrl(entry.URL), checked->root.executable,
                                         windows() ? "Windows" : "POSIX", exe}));
  }
  pathLength(row, checked->longestName);
}

// Measures the path as the install's system would write it, starting from the root's place on this
// machine. With a root of 40 characters and the folder "node", a name of 213 gives 40 + 1 + 4 + 1
// + 213 = 259 and passes; 214 is an error.
void Check::pathLength(const RuntimeKind& row, std::string_view deepest) {
  // Nothing was found below the folder, so there is no file to measure.
  if (deepest.empty()) return;
  std::string path = report_.root + "/" + std::string(row.folder) + "/" + std::string(deepest);
  if (windows()) path = replaceAll(path, "/", "\\");
  const std::size_t length = windows() ? utf16Length(path) : path.size();
  const std::size_t limit = windows() ? kWindowsPathLimit : kPosixPathLimit;
  if (length <= limit) return;
  error("path-length",
        formatText("the deepest file of %s/ would be %s, %s characters long: programs stop at %s",
                   {row.folder, path, std::to_string(length), std::to_string(limit)}));
}

void Check::leftovers() {
  const std::string_view made[] = {"data", ".quillmoor.lock", ".quillmoor.running"};
  for (std::string_view name : made) {
    // No error from statPath means the entry exists, be it file or folder.
    if (!platform::statPath(at(name))) {
      error("leftover", formatText("%s is left from a run: remove it before you ship", {name}));
    }
  }
  for (const RuntimeKind& row : kRuntimes) {
    const std::string staging = provision::stagingFolderFor(std::string(row.folder));
    if (!platform::statPath(at(staging))) {
      error("leftover",
            formatText("%s is left from an interrupted unpacking: remove it", {staging}));
    }
  }
  Result<std::vector<std::string>> names = platform::listDirectory(report_.root);
  if (!names) return;
  // Sorted so that the findings do not depend on the order in which the system lists the
  // directory.
  std::sort(names->begin(), names->end());
  for (const std::string& n : *names) {
    // Tested first, so a name that also starts with ".quillmoor." gets one finding; the branch
    // below leaves out the two names already reported above.
    if (isTemporaryName(n)) {
      error("leftover",
            formatText("%s is a temporary file left by a download or a repack: remove it",
                       {escapeControls(n)}));
    } else if (n.starts_with(".quillmoor.") && n != ".quillmoor.lock" &&
               n != ".quillmoor.running") {
      // The roots file and a replacement cut short: made by a start, never shipped.
      error("leftover",
            formatText("%s is left from a run: remove it before you ship", {escapeControls(n)}));
    }
  }
}

void Check::envFile() {
  Result<std::optional<std::string>> text = platform::readSettingsFile(at(".env.local"));
  // A file that cannot be read is an error, while one that does not exist is fine and ends the
  // step below.
  if (!text) {
    error("env", formatText("cannot read .env.local: %s", {text.error().message()}));
    return;
  }
  if (!*text) return;
  EnvLint lint = lintEnvFile(**text, windows());
  for (std::string& w : lint.warnings) warning("env", ".env.local " + w);
  report_.variables = std::move(lint.variables);
}

}  // namespace

std::size_t InstallReport::count(Severity severity) const {
  return static_cast<std::size_t>(std::count_if(
      findings.begin(), findings.end(), [&](const Finding& f) { return f.severity == severity; }));
}

InstallReport checkInstall(const std::string& root, const CheckOptions& options) {
  InstallReport report;
  Result<std::string> absolute = platform::absolutePath(root);
  // If the path cannot be made absolute, the root is used as given; pathLength then measures from
  // that shorter form.
  report.root = absolute ? *absolute : root;
  Check(report, options).run();
  return report;
}

}  // namespace qm::pack
