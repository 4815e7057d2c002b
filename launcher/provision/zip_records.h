// The records of the zip format, their constants and the cursor that reads their fields, and
// the exact reads and messages the zip reader's parts share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/base/error.h"
#include "launcher/platform/filesystem.h"

namespace qm::provision::zip {

inline constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
inline constexpr std::uint32_t kEndSig = 0x06054b50;
inline constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
inline constexpr std::uint32_t kEnd64Sig = 0x06064b50;
/// What a split archive's first part, or one that turned out to need no splitting, starts with.
inline constexpr std::uint32_t kSplitMarker = 0x08074b50;
inline constexpr std::uint32_t kSplitMarkerTemporary = 0x30304b50;

inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kEnd64LocatorSize = 20;
inline constexpr std::size_t kEnd64Size = 56;
inline constexpr std::size_t kMaxComment = 0xFFFF;

inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
/// CRC-32 and two 32-bit sizes, without the optional signature: the least a data descriptor
/// takes.
inline constexpr std::uint64_t kMinDescriptorSize = 12;
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;

/// The size of every read buffer of the reader.
inline constexpr std::size_t kIoBuffer = 64 * 1024;
// A name's length is a 16-bit field: a name always fits one buffer.
static_assert(0xFFFF <= kIoBuffer);

/// The little-endian fields of a record in memory, taken in the order the record lays them
/// out. Each read needs that many bytes left.
class RecordCursor {
 public:
  RecordCursor(const unsigned char* data, std::size_t size) : p_(data), left_(size) {}

  std::size_t left() const { return left_; }
  std::uint16_t uint16() { return static_cast<std::uint16_t>(take(2)); }
  std::uint32_t uint32() { return static_cast<std::uint32_t>(take(4)); }
  std::uint64_t uint64() { return take(8); }
  void skip(std::size_t size) { advance(size); }

  /// The next `size` bytes as a record of their own.
  RecordCursor sub(std::size_t size) {
    RecordCursor part(p_, size);
    advance(size);
    return part;
  }

 private:
  std::uint64_t take(std::size_t size) {
    std::uint64_t v = 0;
    for (std::size_t i = size; i-- > 0;) v = v << 8 | p_[i];
    advance(size);
    return v;
  }
  void advance(std::size_t size) {
    p_ += size;
    left_ -= size;
  }

  const unsigned char* p_;
  std::size_t left_;
};

/// The end of central directory record.
struct EndRecord {
  std::uint16_t disk = 0;
  std::uint16_t directoryDisk = 0;
  std::uint16_t entriesOnDisk = 0;
  std::uint16_t entries = 0;
  std::uint32_t directorySize = 0;
  std::uint32_t directoryOffset = 0;
  std::uint16_t commentLength = 0;
};

/// The end record in the kEndSize bytes at `p`; nothing when its signature is not there.
std::optional<EndRecord> readEndRecord(const unsigned char* p);

/// The ZIP64 end of central directory locator.
struct End64Locator {
  std::uint32_t directoryDisk = 0;
  std::uint64_t recordOffset = 0;
  std::uint32_t totalDisks = 0;
};

/// The locator in the kEnd64LocatorSize bytes at `p`; nothing when its signature is not there.
std::optional<End64Locator> readEnd64Locator(const unsigned char* p);

/// The ZIP64 end of central directory record.
struct End64Record {
  std::uint32_t disk = 0;
  std::uint32_t directoryDisk = 0;
  std::uint64_t entriesOnDisk = 0;
  std::uint64_t entries = 0;
  std::uint64_t directorySize = 0;
  std::uint64_t directoryOffset = 0;
};

/// The record in the kEnd64Size bytes at `p`; nothing when its signature is not there.
std::optional<End64Record> readEnd64Record(const unsigned char* p);

/// The fields of a local header that say how its member's data is stored, what it holds and
/// where it begins.
struct LocalHeader {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t extraLength = 0;
};

/// The local header in the kLocalHeaderSize bytes at `p`; nothing when its signature is not
/// there.
std::optional<LocalHeader> readLocalHeader(const unsigned char* p);

/// The content of the first ZIP64 field among the `size` bytes of extra fields at `extra`;
/// nothing when there is none before a field that runs past their end.
std::optional<RecordCursor> findZip64Field(const unsigned char* extra, std::size_t size);

/// The sizes a local header gives, the 32-bit fields at their maximum taken from the ZIP64
/// field of its `extra` bytes, in the order the format lays them out (uncompressed, then
/// compressed), as readers take them. A maximal field without a ZIP64 value stands for itself.
struct LocalSizes {
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
};
LocalSizes localSizes(const LocalHeader& header, const unsigned char* extra, std::size_t size);

/// Whether the `size` bytes of extra fields at `extra` hold a ZIP64 field.
bool hasZip64Field(const unsigned char* extra, std::size_t size);

/// `v` as 0x and eight hex digits.
std::string hex32(std::uint32_t v);

/// `v` in decimal.
std::string num(std::uint64_t v);

/// "path: what", both escaped (escapeControls): `what` may hold entry names.
Error archiveError(const std::string& path, std::string_view what);

/// Reads exactly `size` bytes at `offset`; a short read means the file ends too soon.
Error readExact(const platform::File& file, std::uint64_t offset, unsigned char* data,
                std::size_t size);

}  // namespace qm::provision::zip
