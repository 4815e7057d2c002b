// The server's surroundings: the data folder, the variables the launcher sets and the child's
// environment entries.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/error.h"
#include "launcher/environment/install_layout.h"

namespace qm {

/// What the server is given besides its command line.
struct ChildEnvironment {
  /// "name=value" entries: the launcher's environment, "DATA_DIR=..", "PORT=..", then the
  /// accepted lines of `.env.local`; serverEnvironment (server_environment.h) makes the
  /// server's list of them.
  std::vector<std::string> entries;
  /// The chosen port as decimal digits.
  std::string portText;
};

/// Makes sure `layout`'s data folder exists (with parents, 0755) and that a file can be created
/// in it: its write probe is created empty with 0644 and deleted again. The error says which of
/// the two failed: "cannot create data directory: " or "data directory is not writable: ",
/// then the cause.
Error prepareDataDirectory(const InstallLayout& layout);

/// `oldPath` with each folder of `folders` for which `exists` holds put in front, in order,
/// joined by `separator`; no empty element is added (an empty old value gains no trailing
/// separator), and a folder already on the old value then occurs twice.
std::string prependToPath(std::string_view oldPath, std::span<const std::string> folders,
                          const std::function<bool(const std::string&)>& exists, char separator);

/// The whole step for the install directory of `layout`: the data folder; DATA_DIR, PATH (runtime
/// folders whose status query succeeds) and PORT (the first free port from 3000) set in the
/// launcher's own environment; the snapshot of that environment followed by DATA_DIR, PORT and the
/// entries of `.env.local` (a file that cannot be read adds none). Failing to set a variable
/// is ignored; the data folder, the port (with findFreePort's error unchanged) and a
/// `.env.local` that is not a regular file of at most 1 MiB ("cannot read .env.local: " and
/// the cause) fail the step. The certificate and proxy variables of withNetworkVariables
/// (network_environment.h) end the entries.
Result<ChildEnvironment> prepareChildEnvironment(const InstallLayout& layout);

}  // namespace qm
