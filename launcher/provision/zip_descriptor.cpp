// The data descriptor's forms matched against the central directory, and a stored member's data
// searched for a descriptor that would end it early.
#include "launcher/provision/zip_descriptor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "launcher/base/inflater.h"
#include "launcher/base/text.h"
#include "launcher/provision/zip_records.h"

namespace qm::provision::zip {

namespace {

Error entryError(const std::string& path, const ZipEntry& entry, std::string_view what) {
  return archiveError(path, formatText("entry %s: %s", {entry.name, what}));
}

// Assembles the value byte by byte, so `p` needs no alignment and the host's byte order doesn't
// matter. Each byte is widened before its shift: as a promoted int, a top byte of 0x80 or more
// would overflow in the shift by 24.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The first field of the descriptor at `p` that differs from the central directory's, or none.
Error compareDescriptor(const std::string& path, const ZipEntry& entry, bool zip64,
                        const unsigned char* p) {
  RecordCursor d(p, kMaxDescriptorSize);
  const std::uint32_t crc = d.uint32();
  const std::uint64_t compressed = zip64 ? d.uint64() : d.uint32();
  const std::uint64_t uncompressed = zip64 ? d.uint64() : d.uint32();
  if (crc != entry.crc32) {
    return entryError(path, entry,
                      formatText("data descriptor gives CRC-32 %s, the central directory %s",
                                 {hex32(crc), hex32(entry.crc32)}));
  }
  // The order here decides which difference is reported when both sizes are wrong; the CRC-32 has
  // already been compared.
  const struct {
    const char* what;
    std::uint64_t inDescriptor;
    std::uint64_t inCentral;
  } fields[] = {{"compressed size", compressed, entry.compressedSize},
                {"uncompressed size", uncompressed, entry.uncompressedSize}};
  for (const auto& f : fields) {
    if (f.inDescriptor != f.inCentral) {
      return entryError(path, entry,
                        formatText("data descriptor gives %s %s, the central directory %s",
                                   {f.what, num(f.inDescriptor), num(f.inCentral)}));
    }
  }
  return {};
}

}  // namespace

Result<std::size_t> matchDescriptor(const std::string& path, const ZipEntry& entry,
                                    DescriptorForm form, const unsigned char* p, std::size_t size) {
  // CRC-32 and two sizes: 4 + 8 + 8 bytes with 64-bit sizes, 4 + 4 + 4 otherwise.
  const std::size_t fields = form.zip64 ? 20 : 12;
  if (size < fields + (form.signatureRequired ? 4 : 0)) {
    return fail(entryError(path, entry,
                           "data runs past the central directory (archive truncated or corrupt)"));
  }
  // Holds the longest form, 4 + 20 bytes; whatever the caller passes beyond that is cut off.
  unsigned char bytes[kMaxDescriptorSize] = {};
  std::memcpy(bytes, p, std::min(size, sizeof bytes));
  // The size is tested too because the copy is padded with zeros: 14 bytes that begin with the
  // signature would otherwise have padding compared as part of a size.
  const bool hasSignature = size >= 4 + fields && le32(bytes) == kDescriptorSig;
  Error withSignature;
  if (hasSignature) {
    withSignature = compareDescriptor(path, entry, form.zip64, bytes + 4);
    if (!withSignature) return 4 + fields;
  }
  if (form.signatureRequired) {
    if (hasSignature) return fail(withSignature);
    return fail(entryError(path, entry, "data descriptor of a stored entry without its signature"));
  }
  // Without its signature the descriptor's CRC-32 may itself read as the signature.
  Error without = compareDescriptor(path, entry, form.zip64, bytes);
  if (!without) return fields;
  // Where a signature was found, the reading that skips it gives the more useful error; the other
  // one took the signature for the CRC-32.
  return fail(hasSignature ? withSignature : without);
}

// Carries a running CRC-32 through the data and compares it at each signature found. `end` must
// not lie before the end of the member's data, or the unsigned subtraction below would wrap.
Error checkStoredData(const platform::File& file, const ZipEntry& entry, std::uint64_t data,
                      std::uint64_t end) {
  // A candidate is the signature and the CRC-32 after it: 8 bytes, which may run on into the
  // descriptor. The search starts again 7 bytes before each read's end.
  constexpr std::size_t kCandidate = 8;
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kIoBuffer);
  const std::uint64_t size = entry.compressedSize;
  std::uint64_t pos = 0;
  std::uint32_t crc = 0;
  while (pos < size) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kIoBuffer, end - data - pos));
    if (n < kCandidate) break;
    if (Error e = readExact(file, data + pos, buffer.get(), n)) return e;
    // Counts the start positions whose 8 bytes all lie in the buffer. With 100 bytes up to `end`,
    // 98 of them data, it is min(98, 93) = 93; the next read would get 7 bytes and the loop ends.
    const std::size_t last =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - pos, n - (kCandidate - 1)));
    std::size_t crcAt = 0;
    for (std::size_t i = 0; i < last; ++i) {
      const unsigned char* p = buffer.get() + i;
      // The signature's lowest byte, stored first, is 0x50, 'P', so most positions are passed over
      // without assembling four bytes.
      if (p[0] != 'P' || le32(p) != kDescriptorSig) continue;
      crc = crc32Of(crc, buffer.get() + crcAt, i - crcAt);
      // Moves on even when the CRC-32 then differs, so that no byte is summed twice.
      crcAt = i;
      if (le32(p + 4) == crc) {
        return archiveError(
            file.path(),
            formatText("entry %s: its stored data holds a data descriptor after %s bytes, where "
                       "a reader streaming the archive would end the entry",
                       {entry.name, num(pos + i)}));
      }
    }
    // Stops at `last`, not `n`: the bytes after it are read again in the next round.
    crc = crc32Of(crc, buffer.get() + crcAt, last - crcAt);
    pos += last;
  }
  return {};
}

}  // namespace qm::provision::zip
