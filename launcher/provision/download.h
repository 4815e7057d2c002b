// Downloading a runtime archive: fetched into a temporary file of its own while hashed, checked,
// unpacked into a staging folder and moved into place.
#pragma once

#include <string>
#include <vector>

#include "launcher/base/error.h"
#include "launcher/net/client.h"

namespace qm::provision {

/// Unpacks the runtime archive of `url` into `folder` as downloadAndExtract() below does, from
/// the install directory or the user's Downloads folder when one of them holds it (see
/// savedArchiveFolders()).
Error downloadAndExtract(const std::string& displayName, const std::string& folder,
                         const std::string& url, const std::string& sha256,
                         const net::Fetch& fetch);

/// Takes a runtime archive saved by hand when one of `savedFolders` holds a file of the name a
/// browser gives the download of `url` (unless that is a name of the launcher's own, see
/// isLauncherOwnName()) with the SHA-256 `sha256`: it is copied into a temporary archive while
/// it is hashed (see findSavedArchive()), the copy is unpacked as a download would be, and the
/// saved file is left as it is, with a "Using" line in place of the downloading lines. Otherwise
/// it downloads the runtime archive at `url` into the temporary folder while hashing it, checks
/// its SHA-256 against `sha256` (letter case ignored, nothing trimmed), unpacks it into a
/// staging folder beside `folder` and moves that into place. Progress goes to standard output.
/// The temporary archive is gone on every way out, and `folder` appears only complete; what is
/// at the staging folder's name is removed first only when it is a folder. The GET goes through
/// `fetch`: net::get, or a fake of its shape in tests. When it fails on the network or for the
/// server's status, the error's advice says which file to save from where; a file of the
/// archive's name that was passed by is named in the advice of any failure.
Error downloadAndExtract(const std::string& displayName, const std::string& folder,
                         const std::string& url, const std::string& sha256, const net::Fetch& fetch,
                         const std::vector<std::string>& savedFolders);

}  // namespace qm::provision
