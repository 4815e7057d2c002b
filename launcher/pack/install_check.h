// The check of an install directory before it ships: what a first start on a user's machine
// needs, and what a distributor's own runs leave behind.
#pragma once

#include <string>
#include <vector>

#include "launcher/net/client.h"

namespace qm::pack {

enum class Severity { kError, kWarning };

/// One thing found wrong.
struct Finding {
  Severity severity = Severity::kError;
  /// Which check found it: "launcher", "server", "manifest", "node", "python", "leftover",
  /// "env", "path-length".
  std::string check;
  std::string message;
};

/// What the check of one install directory found.
struct InstallReport {
  /// The install directory as an absolute path.
  std::string root;
  /// The system the install is for, by the launcher it holds: "windows" or "posix".
  std::string system;
  std::vector<Finding> findings;
  /// The names the server gets from `.env.local`.
  std::vector<std::string> variables;

  std::size_t count(Severity severity) const;
};

struct CheckOptions {
  /// Leave each runtime's URL unasked: its form and digest's form are still checked.
  bool offline = false;
  net::Fetch fetch = net::get;
};

/// Checks the install directory `root`: the launcher (quillmoor.exe for Windows, quillmoor for
/// POSIX; which one decides the rules below); app/server.js; manifest.json by the launcher's
/// rules; each runtime as a folder with its executable, or named in the manifest by an http(s)
/// URL and a digest of 64 hexadecimal digits whose archive (unless `offline`) has that digest
/// and the executable at its root (Node.js is required, Python optional); none of what a run
/// leaves (data/, .quillmoor.lock, .quillmoor.running, a staging folder, a temporary archive);
/// `.env.local` as lintEnvFile reads it (its warnings are warnings); and that the deepest file a
/// runtime unpacks to stays within the system's path limit (259 characters on Windows, 4095
/// bytes on POSIX). `root` must be a folder.
InstallReport checkInstall(const std::string& root, const CheckOptions& options);

}  // namespace qm::pack
