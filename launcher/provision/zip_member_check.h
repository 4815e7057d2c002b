// The check over the whole archive that runs when it is opened: every member apart from every
// other with nothing between, before the central directory, and described alike in both headers
// and any data descriptor.
#pragma once

#include <cstdint>
#include <vector>

#include "launcher/base/error.h"
#include "launcher/platform/filesystem.h"
#include "launcher/provision/zip_entry.h"

namespace qm::provision::zip {

/// Proves that no byte of the archive belongs to two members and none from the first member on
/// to `centralStart` to no member, that each member (local header, name, extra field, data and
/// any data descriptor) ends before `centralStart` and that each local header names its member,
/// its compression method and whether a data descriptor follows as the central directory does,
/// and, where none follows, its CRC-32 and both sizes (those of its ZIP64 field where it has
/// one); where one follows, that it gives the central directory's CRC-32 and sizes (see
/// matchDescriptor and checkStoredData). The member reported is the first in the file that
/// breaks a rule.
[[nodiscard]] Error checkMembers(const platform::File& file, const std::vector<ZipEntry>& entries,
                                 std::uint64_t centralStart);

}  // namespace qm::provision::zip
