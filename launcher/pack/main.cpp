// quillmoor-pack's entry point: the command line parsed by CLI11, the one place that turns an
// error into "Error: ..." on standard error and the exit code.
#include <CLI/CLI.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/pack/commands.h"
#include "launcher/platform/console.h"
#include "launcher/platform/invocation.h"
#include "launcher/platform/library_search.h"

namespace {

using qm::platform::OutStream;
using qm::platform::writeText;

// Turns the command line into one of three command structs, runs the matching command and maps its
// result to an exit code. The add functions bind each option to a field of a struct in main, and
// parsing fills those fields in. Whatever ends the parsing early, help and version included, goes
// through usage(); errors of the commands themselves go through report(). The library search is
// restricted before any of this.
constexpr const char* kVersion = "quillmoor-pack " QM_VERSION;

// The runtimes' keys, the names --runtime takes.
std::vector<std::string> runtimeKeys() {
  std::vector<std::string> keys;
  for (const qm::RuntimeKind& r : qm::kRuntimes) keys.emplace_back(r.key);
  return keys;
}

// CLI11 keeps references to `c` and `runtimeName` and writes to them while parsing, so both must
// outlive the parse. The name is taken as text and looked up in main afterwards.
void addRuntime(CLI::App& app, qm::pack::RuntimeCommand& c, std::string& runtimeName) {
  CLI::App* cmd = app.add_subcommand(
      "runtime", "Repack a runtime's archive with its executable at the root, reproducibly");
  cmd->add_option("SOURCE", c.source, "the runtime's archive: a zip file or an http(s) URL")
      ->required();
  cmd->add_option("-o,--output", c.out, "the archive to write")->required();
  // Unknown names are refused during the parse, so main only looks up a key of kRuntimes.
  cmd->add_option("--runtime", runtimeName, "the runtime to look for (either when not given)")
      ->check(CLI::IsMember(runtimeKeys()));
  cmd->add_flag("--json", c.json, "print the result as JSON");
  cmd->footer(
      "Members are sorted by name and carry SOURCE_DATE_EPOCH (else 1980-01-01) as their "
      "time.\nPrints the new archive's SHA-256 and size.");
}

void addManifest(CLI::App& app, qm::pack::ManifestCommand& c) {
  CLI::App* cmd = app.add_subcommand(
      "manifest", "Write the runtimes' URLs and SHA-256 into INSTALL_DIR/manifest.json");
  cmd->add_option("INSTALL_DIR", c.installDir, "the install directory")->required();
  // Takes one or two values into the vector: the URL, then the file if given.
  cmd->add_option("--node", c.node, "Node.js's URL, and the file it serves (else downloaded)")
      ->expected(1, 2)
      ->type_name("URL [FILE]");
  cmd->add_option("--python", c.python, "Python's URL, and the file it serves (else downloaded)")
      ->expected(1, 2)
      ->type_name("URL [FILE]");
  cmd->footer(
      "Each archive is checked first: read as the launcher reads it, its executable at "
      "the root.\nThe manifest's other keys stay as they are.");
}

void addCheck(CLI::App& app, qm::pack::CheckCommand& c) {
  CLI::App* cmd = app.add_subcommand("check", "Check an install directory before it ships");
  cmd->add_option("INSTALL_DIR", c.installDir, "the install directory")->required();
  cmd->add_flag("--offline", c.offline, "do not download the runtimes the manifest names");
  cmd->add_flag("--json", c.json, "print the findings as JSON");
  cmd->add_flag("--strict", c.strict, "fail on warnings too");
  cmd->footer("Exits 0 when nothing is wrong (warnings alone pass unless --strict), 1 otherwise.");
}

int report(const qm::Error& e) {
  writeText(OutStream::kError, "Error: " + e.message() + "\n" + e.advice());
  return qm::pack::kExitFailure;
}

// CLI11 throws for --help and --version as well; app.exit gives those code 0 and their text goes
// to standard output. For real errors its own error text in `err` is dropped, so that the message
// has the tool's "Error: " form.
int usage(const CLI::App& app, const CLI::ParseError& e) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = app.exit(e, out, err);
  writeText(OutStream::kOutput, out.str());
  if (code == 0) return qm::pack::kExitOk;
  writeText(OutStream::kError,
            std::string("Error: ") + e.what() + "\nRun quillmoor-pack --help for the commands.\n");
  return qm::pack::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first, since a restriction cannot affect libraries that were loaded before it.
  if (qm::Error e = qm::platform::restrictLibrarySearch()) {
    return report(qm::Error::wrap("cannot restrict where libraries are loaded from", e));
  }
  qm::pack::RuntimeCommand runtime;
  qm::pack::ManifestCommand manifest;
  qm::pack::CheckCommand check;
  CLI::App app("Prepares a Quillmoor install directory for shipping.", "quillmoor-pack");
  app.set_version_flag("--version", kVersion);
  // Exactly one subcommand is needed, which lets the last branch below take "check" without
  // asking.
  app.require_subcommand(1);
  // Stays empty when --runtime is not given; declared here because the parse writes to it.
  std::string runtimeName;
  addRuntime(app, runtime, runtimeName);
  addManifest(app, manifest);
  addCheck(app, check);
  // `pointers` refers into these strings, so `args` must stay alive and unchanged until the parse
  // is over.
  const std::vector<std::string> args = qm::platform::programArguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& a : args) pointers.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::ParseError& e) {
    return usage(app, e);
  }
  qm::Result<int> code = qm::pack::kExitOk;
  if (app.got_subcommand("runtime")) {
    // Without the option the command's runtime keeps its default, and either runtime is looked
    // for.
    if (!runtimeName.empty()) {
      runtime.runtime = qm::findRuntime(runtimeName);
    }
    code = qm::pack::runRuntimeCommand(runtime);
  } else if (app.got_subcommand("manifest")) {
    // CLI11 sees two optional options here, so the rule that at least one is given has to be
    // checked by hand; it exits like any other usage error.
    if (manifest.node.empty() && manifest.python.empty()) {
      writeText(OutStream::kError, "Error: manifest: give --node, --python or both\n");
      return qm::pack::kExitUsage;
    }
    code = qm::pack::runManifestCommand(manifest);
  } else {
    code = qm::pack::runCheckCommand(check);
  }
  // A command that ran returns its own exit code; one that could not finish returns an error,
  // which is printed here.
  return code ? *code : report(code.error());
}
