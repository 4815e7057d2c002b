// The server process: the pre-flight check, the start and the end.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/error.h"
#include "launcher/base/path.h"
#include "launcher/environment/install_layout.h"
#include "launcher/platform/process.h"

namespace qm {

/// The pre-flight check: an error naming the first of the node executable and the server
/// script that does not exist ("<name> not found at <path>", then a second line saying the
/// build is incomplete), or none. A status error of another kind passes; the start reports it
/// if the file really cannot be used. The error carries advice when the install directory
/// tells what went wrong: kInsideZipAdvice when startedInsideZip() says so; when node's
/// executable is missing from a runtime folder that exists while manifest.json names a Node.js
/// download, that deleting the folder makes the next start download it again.
Error checkServerFiles(const InstallLayout& layout);

/// Whether `installDir` looks like the folder a file manager extracts a program started from
/// inside a zip into: below the temporary folder `tempDir`, in a folder whose name starts with
/// "Temp" and ends in ".zip" (Explorer's `Temp1_<zip name>`), or anywhere below a folder whose
/// name ends in ".zip". ASCII letter case is ignored.
bool startedInsideZip(std::string_view installDir, std::string_view tempDir, PathStyle style);

/// The advice on a missing file when the launcher was started from inside a zip.
inline constexpr const char* kInsideZipAdvice =
    "quillmoor.exe was started from inside a zip file: extract the whole zip first (right-click "
    "it, Extract All...), then start quillmoor.exe from the extracted folder.";

/// The error of a server that ended by itself, or none when it exited with status 0: "server
/// exited with code <status>", the status in decimal, or as "0x" and eight upper-case hex
/// digits from 0x80000000 on (an NTSTATUS such as 0xC0000005); "server was ended by signal
/// <number>" for a signal.
Error serverEndError(const platform::ProcessEnd& end);

/// The error of a server that ended before it answered: "server exited before it was ready",
/// with advice when `smartAppControlOn` (code_integrity.h) that Smart App Control may have
/// blocked one of the application's native files, and where Windows records what it blocked.
Error serverEndedBeforeReadyError(bool smartAppControlOn);

/// The advice of serverEndedBeforeReadyError.
inline constexpr const char* kSmartAppControlAdvice =
    "Smart App Control is on, and it may have blocked one of the application's native files (a "
    "DLL or a .node module), which Node.js then could not load.\n"
    "Windows records each file it blocks in the CodeIntegrity operational log (Event Viewer: "
    "Applications and Services Logs > Microsoft > Windows > CodeIntegrity > Operational), as "
    "event 3077 with the file's path.";

/// Starts node with the server script as its one argument, in the install directory, with the
/// launcher's stdout and stderr, stdin from the null device and the environment that
/// serverEnvironment (server_environment.h) makes of the child's `entries`, whose error it
/// returns unchanged.
Result<std::shared_ptr<platform::Process>> startServer(const InstallLayout& layout,
                                                       const std::vector<std::string>& entries);

}  // namespace qm
