// The tool's commands, each given its parsed arguments and returning the exit code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "launcher/base/error.h"
#include "launcher/pack/runtime_root.h"

namespace qm::pack {

/// Exit codes: nothing wrong; something wrong (a failure, or a check that found a fault); the
/// command line itself is wrong.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct RuntimeCommand {
  /// An archive file, or an http(s) URL to download one from.
  std::string source;
  std::string out;
  std::optional<Runtime> runtime;
  bool json = false;
};

/// Repacks SOURCE into OUT and prints the new archive's SHA-256 and size.
Result<int> runRuntimeCommand(const RuntimeCommand& command);

struct ManifestCommand {
  std::string installDir;
  /// URL and, when given, the file it serves.
  std::vector<std::string> node;
  std::vector<std::string> python;
};

/// Checks each archive named and sets its URL and SHA-256 in INSTALL_DIR's manifest.json.
Result<int> runManifestCommand(const ManifestCommand& command);

struct CheckCommand {
  std::string installDir;
  bool offline = false;
  bool json = false;
  bool strict = false;
};

/// Checks INSTALL_DIR and prints what it found.
Result<int> runCheckCommand(const CheckCommand& command);

}  // namespace qm::pack
