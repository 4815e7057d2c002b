// The data descriptor that follows a member's data where its flags announce one: its forms,
// and the data of a stored member checked for one that a streaming reader would end it at.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/base/error.h"
#include "launcher/platform/filesystem.h"
#include "launcher/provision/zip_entry.h"

namespace qm::provision::zip {

inline constexpr std::uint32_t kDescriptorSig = 0x08074b50;
/// The signature, the CRC-32 and two 64-bit sizes: the most a data descriptor takes.
inline constexpr std::size_t kMaxDescriptorSize = 24;

/// The form of a member's data descriptor: 64-bit sizes where its local header carries a ZIP64
/// extra field, as streaming readers take it; a stored member's always with its signature,
/// which is all that tells a streaming reader where the stored data ends.
struct DescriptorForm {
  bool zip64 = false;
  bool signatureRequired = false;
};

/// The length of the data descriptor among the `size` bytes at `p` (those after the member's
/// data, up to kMaxDescriptorSize), when it gives the central directory's CRC-32 and sizes,
/// with its signature or (where the form allows) without. Otherwise an error that names
/// `entry` and the first value that differs.
Result<std::size_t> matchDescriptor(const std::string& path, const ZipEntry& entry,
                                    DescriptorForm form, const unsigned char* p, std::size_t size);

/// Refuses the stored member `entry`, whose data lies at `data` followed by its data descriptor
/// before `end`, where its data holds the signature of a data descriptor followed by the CRC-32
/// of the data before it: a streaming reader ends the member there and reads what follows as
/// members of their own.
[[nodiscard]] Error checkStoredData(const platform::File& file, const ZipEntry& entry,
                                    std::uint64_t data, std::uint64_t end);

}  // namespace qm::provision::zip
