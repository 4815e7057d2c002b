// The server process: the pre-flight check, the start and the end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "launcher/base/error.h"
#include "launcher/platform/install_layout.h"
#include "launcher/platform/process.h"

namespace qm {

/// The pre-flight check: an error naming the first of the node executable and the server
/// script that does not exist ("<name> not found at <path>", then a second line saying the
/// build is incomplete), or none. A status error of another kind passes; the start reports it
/// if the file really cannot be used.
Error checkServerFiles(const platform::InstallLayout& layout);

/// The error of a server that ended by itself, or none when it exited with status 0: "server
/// exited with code <status>", the status in decimal, or as "0x" and eight upper-case hex
/// digits from 0x80000000 on (an NTSTATUS such as 0xC0000005); "server was ended by signal
/// <number>" for a signal.
Error serverEndError(const platform::ProcessEnd& end);

/// Starts node with the server script as its one argument, in the install directory, with the
/// launcher's stdout and stderr, stdin from the null device and the environment that
/// serverEnvironment (server_environment.h) makes of the child's `entries`, whose error it
/// returns unchanged.
Result<std::shared_ptr<platform::Process>> startServer(const platform::InstallLayout& layout,
                                                       const std::vector<std::string>& entries);

}  // namespace qm
