// The zip format's records read in field order, and the reads and messages the reader shares.
#include "launcher/provision/zip_records.h"

#include "launcher/base/text.h"

namespace qm::provision::zip {

namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;

}  // namespace

std::optional<EndRecord> readEndRecord(const unsigned char* p) {
  RecordCursor b(p, kEndSize);
  if (b.uint32() != kEndSig) return std::nullopt;
  EndRecord r;
  r.disk = b.uint16();
  r.directoryDisk = b.uint16();
  r.entriesOnDisk = b.uint16();
  r.entries = b.uint16();
  r.directorySize = b.uint32();
  r.directoryOffset = b.uint32();
  r.commentLength = b.uint16();
  return r;
}

std::optional<End64Locator> readEnd64Locator(const unsigned char* p) {
  RecordCursor b(p, kEnd64LocatorSize);
  if (b.uint32() != kEnd64LocatorSig) return std::nullopt;
  End64Locator r;
  r.directoryDisk = b.uint32();
  r.recordOffset = b.uint64();
  r.totalDisks = b.uint32();
  return r;
}

std::optional<End64Record> readEnd64Record(const unsigned char* p) {
  RecordCursor b(p, kEnd64Size);
  if (b.uint32() != kEnd64Sig) return std::nullopt;
  b.skip(8 + 2 + 2);  // the record's own size, the versions made by and needed
  End64Record r;
  r.disk = b.uint32();
  r.directoryDisk = b.uint32();
  r.entriesOnDisk = b.uint64();
  r.entries = b.uint64();
  r.directorySize = b.uint64();
  r.directoryOffset = b.uint64();
  return r;
}

std::optional<LocalHeader> readLocalHeader(const unsigned char* p) {
  RecordCursor b(p, kLocalHeaderSize);
  if (b.uint32() != kLocalHeaderSig) return std::nullopt;
  b.skip(2 + 2);  // the version needed and the flags
  LocalHeader r;
  r.method = b.uint16();
  // The time, the date, the CRC-32 and the sizes: the central header's count.
  b.skip(2 + 2 + 4 + 4 + 4);
  r.nameLength = b.uint16();
  r.extraLength = b.uint16();
  return r;
}

std::string hex32(std::uint32_t v) { return "0x" + hexDigits(v, 8); }

std::string num(std::uint64_t v) { return std::to_string(v); }

Error archiveError(const std::string& path, std::string_view what) {
  return Error::make(formatText("%s: %s", {path, what}));
}

Error readExact(const platform::File& file, std::uint64_t offset, unsigned char* data,
                std::size_t size) {
  while (size > 0) {
    Result<std::size_t> n = file.readAt(offset, data, size);
    if (!n) return n.error();
    if (*n == 0) return archiveError(file.path(), "unexpected end of file (archive truncated)");
    offset += *n;
    data += *n;
    size -= *n;
  }
  return {};
}

}  // namespace qm::provision::zip
