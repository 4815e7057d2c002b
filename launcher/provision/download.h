// Downloading a runtime archive: fetched into a temporary file of its own while hashed, checked,
// unpacked into a staging folder and moved into place.
#pragma once

#include <string>

#include "launcher/base/error.h"
#include "launcher/net/client.h"

namespace qm::provision {

/// Downloads the runtime archive at `url` into the temporary folder while hashing it, checks
/// its SHA-256 against `sha256` (letter case ignored, nothing trimmed), unpacks it into a
/// staging folder beside `folder` and moves that into place. Progress goes to standard output.
/// The temporary archive is gone on every way out, and `folder` appears only complete. The GET
/// goes through `fetch`: net::get, or a fake of its shape in tests.
Error downloadAndExtract(const std::string& displayName, const std::string& folder,
                         const std::string& url, const std::string& sha256,
                         const net::Fetch& fetch);

/// The staging folder an archive for `folder` is unpacked into.
std::string stagingFolderFor(const std::string& folder);

}  // namespace qm::provision
