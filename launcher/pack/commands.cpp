// The commands' steps and output: what each prints on standard output, and the errors it hands
// back to main, which writes them on standard error.
#include "launcher/pack/commands.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "launcher/base/path.h"
#include "launcher/base/text.h"
#include "launcher/base/url.h"
#include "launcher/net/client.h"
#include "launcher/pack/archive_check.h"
#include "launcher/pack/fetch.h"
#include "launcher/pack/install_check.h"
#include "launcher/pack/manifest_file.h"
#include "launcher/pack/repack.h"
#include "launcher/platform/console.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"
#include "launcher/platform/process.h"

namespace qm::pack {

namespace {

using Json = nlohmann::ordered_json;

// Runs the tool's three commands: repacking a runtime archive, recording checked archives in an
// install directory's manifest, and checking an install directory. Each returns an exit code, or
// an error for main to print, and sends its normal output through out, as text or as JSON. The
// first two take an archive from a local file or a download and keep the downloaded object alive
// while its path is in use. The manifest is written only after every archive named has passed its
// checks.
void out(std::string_view text) { platform::writeText(platform::OutStream::kOutput, text); }

// The replace handler puts U+FFFD in place of invalid UTF-8; the library's default would throw,
// and the strings here can hold file names and other outside text. Keys print in the order they
// are written, since Json is the ordered variant.
void outJson(const Json& json) {
  out(json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

// A URL the launcher's client sends; nothing for text that names no scheme, so that it is taken
// for a file.
Result<std::optional<std::string>> urlOf(const std::string& text) {
  if (text.find("://") == std::string::npos) return std::optional<std::string>();
  std::optional<Url> url = parseUrl(text);
  if (!url || (url->scheme != "http" && url->scheme != "https")) {
    return fail(Error::make(
        formatText("%s is neither a file nor an http or https URL", {redactUrl(text)})));
  }
  return std::optional<std::string>(text);
}

// An unset or empty SOURCE_DATE_EPOCH leaves the default options; otherwise every character must
// be a digit, so a sign or a space is an error.
Result<ZipWriteOptions> writeOptions() {
  ZipWriteOptions options;
  std::optional<std::string> epoch = platform::getEnv("SOURCE_DATE_EPOCH");
  if (!epoch || epoch->empty()) return options;
  std::uint64_t seconds = 0;
  for (char c : *epoch) {
    // The bound is tested before multiplying, so the next step cannot wrap: the largest value let
    // through is 1844674407370955160, and ten times that plus 9 still fits in 64 bits.
    if (c < '0' || c > '9' || seconds > (~std::uint64_t{0} - 9) / 10) {
      return fail(Error::make(formatText("SOURCE_DATE_EPOCH is \"%s\", not a number of seconds",
                                         {escapeControls(*epoch)})));
    }
    seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
  }
  options.time = seconds;
  return options;
}

// The executable the install directory's launcher looks for, when it holds one.
std::optional<std::string_view> executableFor(const std::string& installDir, Runtime runtime) {
  const std::string win = joinPath({installDir, "quillmoor.exe"}, platform::pathStyle());
  const std::string posix = joinPath({installDir, "quillmoor"}, platform::pathStyle());
  if (!platform::statPath(win)) return kRuntimes[runtime].windowsExecutable;
  if (!platform::statPath(posix)) return kRuntimes[runtime].posixExecutable;
  return std::nullopt;
}

// Needs `given` to be non-empty, which runManifestCommand ensures by skipping empty lists. The
// first item is the URL to record, the optional second a local copy of what it serves.
Result<ManifestRuntime> checkedEntry(const std::string& installDir, Runtime runtime,
                                     const std::vector<std::string>& given) {
  const std::string& url = given.front();
  Result<std::optional<std::string>> parsed = urlOf(url);
  if (!parsed) return fail(parsed.error());
  if (!*parsed) {
    return fail(Error::make(formatText("%s is no http or https URL", {redactUrl(url)})));
  }
  // Declared out here so that the download outlives the branch that makes it: `path` is read again
  // by the archive check and by the digest.
  std::optional<DownloadedArchive> downloaded;
  std::string path;
  if (given.size() > 1) {
    // With a local copy nothing is fetched; the URL is recorded as given, and the checks and the
    // digest are those of this file.
    path = given[1];
  } else {
    Result<DownloadedArchive> d = downloadArchive(url, net::get);
    if (!d) return fail(d.error());
    downloaded = std::move(*d);
    path = downloaded->path();
  }
  Result<CheckedArchive> checked = checkRuntimeArchive(path, runtime);
  if (!checked) return fail(checked.error());
  // With no expected name there is nothing to compare, and whatever executable the archive check
  // found is accepted.
  if (std::optional<std::string_view> exe = executableFor(installDir, runtime);
      exe && checked->root.executable != *exe) {
    return fail(
        Error::make(formatText("%s holds %s, but the install directory's launcher looks "
                               "for %s",
                               {path, checked->root.executable, *exe})));
  }
  // Hashes the same path that was just checked, so the manifest's SHA-256 belongs to the archive
  // that passed.
  Result<FileDigest> digest = digestFile(path);
  if (!digest) return fail(digest.error());
  return ManifestRuntime{.runtime = runtime, .url = url, .sha256 = digest->sha256};
}

std::string_view severityText(Severity s) { return s == Severity::kError ? "error" : "warning"; }

// `code` comes from the caller so that "ok" agrees with the exit code: under strict, a single
// warning gives ok false with errors 0 and warnings 1.
void printReport(const InstallReport& report, bool json, int code) {
  if (json) {
    // Made an array explicitly, so that a report without findings prints [] and not null.
    Json findings = Json::array();
    for (const Finding& f : report.findings) {
      findings.push_back(
          {{"severity", severityText(f.severity)}, {"check", f.check}, {"message", f.message}});
    }
    outJson({{"install_dir", report.root},
             {"system", report.system},
             {"ok", code == kExitOk},
             {"errors", report.count(Severity::kError)},
             {"warnings", report.count(Severity::kWarning)},
             {"findings", findings},
             {"variables", report.variables}});
    return;
  }
  for (const Finding& f : report.findings) {
    out(formatText("%s: %s\n", {severityText(f.severity), f.message}));
  }
  // Text output has no closing line of success: with no findings and no variables it prints
  // nothing.
  if (!report.variables.empty()) {
    std::string names;
    for (const std::string& v : report.variables)
      names += (names.empty() ? "" : ", ") + escapeControls(v);
    out(formatText("the server gets from .env.local: %s\n", {names}));
  }
}

}  // namespace

Result<int> runRuntimeCommand(const RuntimeCommand& command) {
  // Read before anything else, so a malformed SOURCE_DATE_EPOCH fails before a download starts.
  Result<ZipWriteOptions> options = writeOptions();
  if (!options) return fail(options.error());
  Result<std::optional<std::string>> url = urlOf(command.source);
  if (!url) return fail(url.error());
  // Holds the download until the function returns, since repackRuntime reads from its path.
  std::optional<DownloadedArchive> downloaded;
  std::string source = command.source;
  if (*url) {
    Result<DownloadedArchive> d = downloadArchive(**url, net::get);
    if (!d) return fail(d.error());
    downloaded = std::move(*d);
    source = downloaded->path();
  }
  Result<Repacked> made = repackRuntime(source, command.out, command.runtime, *options);
  if (!made) return fail(made.error());
  if (command.json) {
    outJson({{"path", command.out},
             {"sha256", made->digest.sha256},
             {"size", made->digest.size},
             {"entries", made->archive.entries},
             {"runtime", kRuntimes[made->archive.root.runtime].key},
             {"executable", made->archive.root.executable}});
  } else {
    // Digest, two spaces, path: the layout sha256sum prints.
    out(formatText("%s  %s\n%s bytes\n",
                   {made->digest.sha256, command.out, std::to_string(made->digest.size)}));
  }
  return kExitOk;
}

Result<int> runManifestCommand(const ManifestCommand& command) {
  if (!platform::isDirectory(command.installDir)) {
    return fail(Error::make(formatText("%s is not a folder", {command.installDir})));
  }
  std::vector<ManifestRuntime> entries;
  // Node is handled before Python, and the first failure ends the command with the runtime's
  // display name added to its error.
  for (auto [runtime, given] :
       {std::pair{kNodeRuntime, &command.node}, std::pair{kPythonRuntime, &command.python}}) {
    if (given->empty()) continue;
    Result<ManifestRuntime> entry = checkedEntry(command.installDir, runtime, *given);
    if (!entry) return fail(Error::wrap(kRuntimes[runtime].displayName, entry.error()));
    entries.push_back(std::move(*entry));
  }
  const std::string path = joinPath({command.installDir, "manifest.json"}, platform::pathStyle());
  // Reached only when every entry passed, so a bad Python archive leaves the manifest as it was
  // even if the Node one was fine.
  if (Error e = updateManifest(path, entries)) return fail(e);
  return kExitOk;
}

Result<int> runCheckCommand(const CheckCommand& command) {
  if (!platform::isDirectory(command.installDir)) {
    return fail(Error::make(formatText("%s is not a folder", {command.installDir})));
  }
  const InstallReport report =
      checkInstall(command.installDir, CheckOptions{.offline = command.offline, .fetch = net::get});
  // Errors always fail the check, warnings only under strict: two warnings alone exit with kExitOk
  // normally and kExitFailure under strict.
  const bool faulty = report.count(Severity::kError) > 0 ||
                      (command.strict && report.count(Severity::kWarning) > 0);
  const int code = faulty ? kExitFailure : kExitOk;
  printReport(report, command.json, code);
  // A faulty install is still a successful Result: its findings are already printed, and an Error
  // is left for a command that could not run.
  return code;
}

}  // namespace qm::pack
