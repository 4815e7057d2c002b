// The zip format's records read in field order, and the reads and messages the reader shares.
#include "launcher/provision/zip_records.h"

#include "launcher/base/text.h"

namespace qm::provision::zip {

// Decodes fixed-size zip records from bytes already in memory, resolves ZIP64 sizes and provides
// the exact file read and error text that go with them. The record readers test the signature
// first and return nothing on a mismatch. They then take fields through a RecordCursor, so the
// order of the statements is the record's layout and must not change. The cursor does not check
// bounds: the buffer must hold the record's full constant size.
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
  // With the 4-byte signature, these 12 bytes put the next read at offset 16.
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
  b.skip(2);  // the version needed
  LocalHeader r;
  r.flags = b.uint16();
  r.method = b.uint16();
  b.skip(2 + 2);  // the modification time and date
  r.crc32 = b.uint32();
  r.compressedSize = b.uint32();
  r.uncompressedSize = b.uint32();
  r.nameLength = b.uint16();
  r.extraLength = b.uint16();
  return r;
}

std::optional<RecordCursor> findZip64Field(const unsigned char* extra, std::size_t size) {
  RecordCursor fields(extra, size);
  // An id and a length take 4 bytes, so a shorter tail cannot begin a field and is ignored.
  while (fields.left() >= 4) {
    const std::uint16_t id = fields.uint16();
    const std::size_t length = fields.uint16();
    // Must precede sub(), whose unsigned subtraction would wrap. With 10 bytes and a stated length
    // of 8, only 6 remain after the id and length, so the search ends.
    if (length > fields.left()) break;
    RecordCursor field = fields.sub(length);
    if (id == kZip64ExtraId) return field;
  }
  return std::nullopt;
}

LocalSizes localSizes(const LocalHeader& header, const unsigned char* extra, std::size_t size) {
  LocalSizes sizes{.compressed = header.compressedSize, .uncompressed = header.uncompressedSize};
  const bool needUncompressed = header.uncompressedSize == 0xFFFFFFFF;
  const bool needCompressed = header.compressedSize == 0xFFFFFFFF;
  if (!needUncompressed && !needCompressed) return sizes;
  std::optional<RecordCursor> field = findZip64Field(extra, size);
  if (!field) return sizes;
  // Values are read in sequence only for the maximal sizes. If both are maximal and the field
  // holds 8 bytes, uncompressed takes them and compressed stays 0xFFFFFFFF.
  if (needUncompressed) {
    if (field->left() < 8) return sizes;
    sizes.uncompressed = field->uint64();
  }
  if (needCompressed && field->left() >= 8) sizes.compressed = field->uint64();
  return sizes;
}

bool hasZip64Field(const unsigned char* extra, std::size_t size) {
  return findZip64Field(extra, size).has_value();
}

std::string hex32(std::uint32_t v) { return "0x" + hexDigits(v, 8); }

std::string num(std::uint64_t v) { return std::to_string(v); }

Error archiveError(const std::string& path, std::string_view what) {
  // Entry names are the archive maker's text: `what` is escaped whole, as the path is.
  return Error::make(formatText("%s: %s", {escapeControls(path), escapeControls(what)}));
}

Error readExact(const platform::File& file, std::uint64_t offset, unsigned char* data,
                std::size_t size) {
  // A read may return less than asked: 20 of 30 bytes moves offset and data on by 20 and leaves
  // 10. A zero size succeeds without reading.
  while (size > 0) {
    Result<std::size_t> n = file.readAt(offset, data, size);
    if (!n) return n.error();
    // Zero bytes would make no progress, so the loop must end here.
    if (*n == 0) return archiveError(file.path(), "unexpected end of file (archive truncated)");
    offset += *n;
    data += *n;
    size -= *n;
  }
  return {};
}

}  // namespace qm::provision::zip
