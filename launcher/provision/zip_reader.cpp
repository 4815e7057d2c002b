// Opening an archive: its end records found, its central directory read into entries, and the
// members checked before any is read.
#include "launcher/provision/zip_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "launcher/base/text.h"
#include "launcher/provision/zip_member_check.h"
#include "launcher/provision/zip_records.h"

namespace qm::provision {

using zip::archiveError;
using zip::checkMembers;
using zip::End64Locator;
using zip::End64Record;
using zip::EndRecord;
using zip::findZip64Field;
using zip::kCentralHeaderSig;
using zip::kCentralHeaderSize;
using zip::kEnd64LocatorSig;
using zip::kEnd64LocatorSize;
using zip::kEnd64Sig;
using zip::kEnd64Size;
using zip::kEndSig;
using zip::kEndSize;
using zip::kIoBuffer;
using zip::kMaxComment;
using zip::num;
using zip::readEnd64Locator;
using zip::readEnd64Record;
using zip::readEndRecord;
using zip::readExact;
using zip::RecordCursor;

namespace {

// The most zero bytes taken for padding after the end record: less than one block of 10240
// bytes, the block size of tar and of bsdtar's other formats.
constexpr std::size_t kBlockPadding = 10239;

// Sequential reads of the central directory through a fixed buffer, bounded by its size.
class DirectoryStream {
 public:
  DirectoryStream(const platform::File& file, std::uint64_t offset, std::uint64_t size)
      : file_(file), offset_(offset), left_(size) {}

  std::uint64_t left() const { return left_ + (end_ - pos_); }

  Error read(void* out, std::size_t size) {
    auto* dst = static_cast<unsigned char*>(out);
    while (size > 0) {
      if (pos_ == end_) {
        if (Error e = refill()) return e;
      }
      std::size_t n = std::min(size, end_ - pos_);
      if (dst != nullptr) {
        std::memcpy(dst, buffer_.data() + pos_, n);
        dst += n;
      }
      pos_ += n;
      size -= n;
    }
    return {};
  }

  Error skip(std::size_t size) { return read(nullptr, size); }

 private:
  Error refill() {
    if (left_ == 0) return archiveError(file_.path(), "central directory ends inside a record");
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size()));
    if (Error e = readExact(file_, offset_, buffer_.data(), n)) return e;
    offset_ += n;
    left_ -= n;
    pos_ = 0;
    end_ = n;
    return {};
  }

  const platform::File& file_;
  std::uint64_t offset_;
  std::uint64_t left_;
  std::array<unsigned char, kIoBuffer> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// What the end-of-central-directory records say about the central directory.
struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  // Where the records after the central directory begin, in the file as it is.
  std::uint64_t end = 0;
};

// The ZIP64 end record a locator ending at `locPos` points at, and where it lies.
Result<std::pair<End64Record, std::uint64_t>> findEnd64(const platform::File& file,
                                                        const End64Locator& locator,
                                                        std::uint64_t locPos) {
  // The locator's offset is wrong by the size of any data in front of the archive; the record
  // then sits right before the locator.
  unsigned char rec64[kEnd64Size];
  std::uint64_t pos64 = locator.recordOffset;
  std::optional<End64Record> end64;
  if (pos64 <= locPos && locPos - pos64 >= kEnd64Size &&
      !readExact(file, pos64, rec64, sizeof rec64)) {
    end64 = readEnd64Record(rec64);
  }
  if (!end64 && locPos >= kEnd64Size) {
    pos64 = locPos - kEnd64Size;
    if (!readExact(file, pos64, rec64, sizeof rec64)) end64 = readEnd64Record(rec64);
  }
  if (!end64) {
    return fail(archiveError(file.path(), "ZIP64 end of central directory record not found"));
  }
  return std::pair(*end64, pos64);
}

// A signature of the records that end an archive, inside the end record's comment: readers
// that take the last such signature in the file find other records there, and another central
// directory.
Error checkComment(const std::string& path, std::string_view comment) {
  const struct {
    std::uint32_t signature;
    const char* what;
  } records[] = {
      {kEndSig, "an end of central directory record"},
      {kEnd64Sig, "a ZIP64 end of central directory record"},
      {kEnd64LocatorSig, "a ZIP64 end of central directory locator"},
  };
  for (const auto& r : records) {
    const char sig[4] = {static_cast<char>(r.signature), static_cast<char>(r.signature >> 8),
                         static_cast<char>(r.signature >> 16),
                         static_cast<char>(r.signature >> 24)};
    if (comment.find(std::string_view(sig, sizeof sig)) != std::string_view::npos) {
      return archiveError(
          path, formatText("the end record's comment holds the signature of %s", {r.what}));
    }
  }
  return {};
}

// The end record and where it lies: the last thing in the file, followed only by its comment
// and the zero bytes that fill the last block of a tape archiver's output (bsdtar writing into a
// pipe).
Result<std::pair<EndRecord, std::uint64_t>> findEndRecord(const platform::File& file,
                                                          std::uint64_t fileSize) {
  const std::string& path = file.path();
  if (fileSize < kEndSize) return fail(archiveError(path, "not a zip archive (file too short)"));
  std::size_t tailSize = static_cast<std::size_t>(
      std::min<std::uint64_t>(fileSize, kEndSize + kMaxComment + kBlockPadding));
  std::vector<unsigned char> tail(tailSize);
  std::uint64_t tailStart = fileSize - tailSize;
  if (Error e = readExact(file, tailStart, tail.data(), tailSize)) return fail(e);
  std::size_t zeros = 0;
  while (zeros < std::min(tailSize, kBlockPadding) && tail[tailSize - 1 - zeros] == 0) ++zeros;
  for (std::size_t at = tailSize - kEndSize + 1; at-- > 0;) {
    const std::optional<EndRecord> end = readEndRecord(&tail[at]);
    if (!end) continue;
    const std::size_t recordEnd = at + kEndSize + end->commentLength;
    if (recordEnd > tailSize || recordEnd < tailSize - zeros) continue;
    const std::string_view comment(reinterpret_cast<const char*>(&tail[at + kEndSize]),
                                   end->commentLength);
    if (Error e = checkComment(path, comment)) return fail(e);
    return std::pair(*end, tailStart + at);
  }
  return fail(archiveError(path, "not a zip archive (no end of central directory record)"));
}

// The ZIP64 locator right before the end record at `endPos`, if there is one.
std::optional<End64Locator> findLocator(const platform::File& file, std::uint64_t endPos) {
  unsigned char loc[kEnd64LocatorSize];
  if (endPos < kEnd64LocatorSize || readExact(file, endPos - kEnd64LocatorSize, loc, sizeof loc)) {
    return std::nullopt;
  }
  return readEnd64Locator(loc);
}

// Readers differ on whose value counts where both records give one: some take the ZIP64
// record's whole, others only the fields the classic record left at their maximum. Only when
// the two agree do they all find the same central directory.
Error checkEndRecordsAgree(const std::string& path, const EndRecord& end,
                           const End64Record& end64) {
  const struct {
    const char* what;
    std::uint64_t classic;
    std::uint64_t max;
    std::uint64_t zip64;
  } fields[] = {
      {"the number of entries", end.entries, 0xFFFF, end64.entries},
      {"the entries on this disk", end.entriesOnDisk, 0xFFFF, end64.entriesOnDisk},
      {"the central directory's size", end.directorySize, 0xFFFFFFFF, end64.directorySize},
      {"the central directory's offset", end.directoryOffset, 0xFFFFFFFF, end64.directoryOffset},
  };
  for (const auto& f : fields) {
    if (f.classic != f.max && f.classic != f.zip64) {
      return archiveError(
          path, formatText("the end records disagree on %s (the classic record says %s, the "
                           "ZIP64 record %s)",
                           {f.what, num(f.classic), num(f.zip64)}));
    }
  }
  return {};
}

// Whether the records tell of more than one disk. A classic field at its maximum leaves the
// value to the ZIP64 record, disk numbers as much as counts: only where there is none does the
// maximum stand for itself.
bool spansDisks(const EndRecord& end, const std::optional<End64Locator>& locator,
                const std::optional<End64Record>& end64) {
  if (end64 && (locator->directoryDisk != 0 || locator->totalDisks > 1 || end64->disk != 0 ||
                end64->directoryDisk != 0 || end64->entriesOnDisk != end64->entries)) {
    return true;
  }
  auto classic = [&end64](std::uint64_t value, std::uint64_t max, std::uint64_t zip64Value) {
    return end64 && value == max ? zip64Value : value;
  };
  const End64Record none;
  const End64Record& z = end64 ? *end64 : none;
  return classic(end.disk, 0xFFFF, z.disk) != 0 ||
         classic(end.directoryDisk, 0xFFFF, z.directoryDisk) != 0 ||
         classic(end.entriesOnDisk, 0xFFFF, z.entriesOnDisk) !=
             classic(end.entries, 0xFFFF, z.entries);
}

Result<Directory> findDirectory(const platform::File& file, std::uint64_t fileSize) {
  const std::string& path = file.path();
  Result<std::pair<EndRecord, std::uint64_t>> found = findEndRecord(file, fileSize);
  if (!found) return fail(found.error());
  const auto& [end, endPos] = *found;
  Directory dir{.entries = end.entries,
                .size = end.directorySize,
                .offset = end.directoryOffset,
                .end = endPos};
  const std::optional<End64Locator> locator = findLocator(file, endPos);
  std::optional<End64Record> end64;
  if (locator) {
    Result<std::pair<End64Record, std::uint64_t>> found64 =
        findEnd64(file, *locator, endPos - kEnd64LocatorSize);
    if (!found64) return fail(found64.error());
    end64 = found64->first;
    dir = {.entries = end64->entries,
           .size = end64->directorySize,
           .offset = end64->directoryOffset,
           .end = found64->second};
    if (Error e = checkEndRecordsAgree(path, end, *end64)) return fail(e);
  }
  if (spansDisks(end, locator, end64)) {
    return fail(archiveError(path, "split or spanned zip archives are not supported"));
  }
  if (dir.size > dir.end) {
    return fail(archiveError(path, "central directory size exceeds the space before its end"));
  }
  return dir;
}

// Takes the 64-bit values the central header left at their maximum from a ZIP64 extra field.
Error applyZip64(const std::string& path, ZipEntry& entry, const std::vector<unsigned char>& extra,
                 bool needUncompressed, bool needCompressed, bool needOffset, bool needDisk) {
  std::optional<RecordCursor> field = findZip64Field(extra.data(), extra.size());
  auto take = [&field](bool need, std::uint64_t& out) {
    if (!need) return true;
    if (field->left() < 8) return false;
    out = field->uint64();
    return true;
  };
  if (field && take(needUncompressed, entry.uncompressedSize) &&
      take(needCompressed, entry.compressedSize) && take(needOffset, entry.localHeaderOffset) &&
      (!needDisk || (field->left() >= 4 && field->uint32() == 0))) {
    return {};
  }
  return archiveError(path,
                      formatText("entry %s: ZIP64 extra field missing or too short", {entry.name}));
}

Error readCentralHeader(DirectoryStream& stream, const std::string& path, ZipEntry& entry) {
  unsigned char h[kCentralHeaderSize];
  if (Error e = stream.read(h, sizeof h)) return e;
  RecordCursor b(h, sizeof h);
  if (b.uint32() != kCentralHeaderSig) {
    return archiveError(path, "corrupt central directory (bad file header signature)");
  }
  const std::uint16_t madeBy = b.uint16();
  b.skip(2);  // the version needed to extract
  entry.flags = b.uint16();
  entry.method = b.uint16();
  b.skip(2 + 2);  // the modification time and date
  entry.crc32 = b.uint32();
  entry.compressedSize = b.uint32();
  entry.uncompressedSize = b.uint32();
  const std::size_t nameLen = b.uint16();
  const std::size_t extraLen = b.uint16();
  const std::size_t commentLen = b.uint16();
  const std::uint16_t disk = b.uint16();
  b.skip(2);  // the internal attributes
  const std::uint32_t external = b.uint32();
  entry.localHeaderOffset = b.uint32();

  entry.name.resize(nameLen);
  if (Error e = stream.read(entry.name.data(), nameLen)) return e;
  std::vector<unsigned char> extra(extraLen);
  if (Error e = stream.read(extra.data(), extraLen)) return e;
  if (Error e = stream.skip(commentLen)) return e;

  const bool needUncompressed = entry.uncompressedSize == 0xFFFFFFFF;
  const bool needCompressed = entry.compressedSize == 0xFFFFFFFF;
  const bool needOffset = entry.localHeaderOffset == 0xFFFFFFFF;
  const bool needDisk = disk == 0xFFFF;
  if (needUncompressed || needCompressed || needOffset || needDisk) {
    if (Error e = applyZip64(path, entry, extra, needUncompressed, needCompressed, needOffset,
                             needDisk)) {
      return e;
    }
  } else if (disk != 0) {
    return archiveError(path, "split or spanned zip archives are not supported");
  }
  entry.mode = entryMode(madeBy, external, entry.name);
  return {};
}

}  // namespace

Result<ZipReader> ZipReader::open(const std::string& path, const ZipLimits& limits) {
  Result<platform::File> file = platform::File::openRead(path);
  if (!file) return fail(file.error());
  return open(std::move(*file), limits);
}

Result<ZipReader> ZipReader::open(platform::File file, const ZipLimits& limits) {
  ZipReader reader;
  reader.file_ = std::move(file);
  const std::string& path = reader.file_.path();
  Result<std::uint64_t> size = reader.file_.size();
  if (!size) return fail(size.error());
  reader.fileSize_ = *size;

  Result<Directory> dir = findDirectory(reader.file_, reader.fileSize_);
  if (!dir) return fail(dir.error());
  // Where the directory really starts tells how much data precedes the archive: the stored
  // offsets count from the archive's own start.
  const std::uint64_t start = dir->end - dir->size;
  if (dir->offset > start) {
    return fail(archiveError(path, "central directory offset points past the directory's end"));
  }
  const std::uint64_t shift = start - dir->offset;
  reader.centralStart_ = start;
  const Error tooMany = archiveError(
      path, formatText("more than %s entries are not supported", {num(limits.maxEntries)}));
  if (dir->entries > limits.maxEntries) return fail(tooMany);

  reader.entries_.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(dir->entries, dir->size / kCentralHeaderSize)));
  DirectoryStream stream(reader.file_, start, dir->size);
  std::uint64_t total = 0;
  while (stream.left() > 0) {
    // The end record's count is compared only at the end: a directory may hold more.
    if (reader.entries_.size() == limits.maxEntries) return fail(tooMany);
    ZipEntry entry;
    if (Error e = readCentralHeader(stream, path, entry)) return fail(e);
    if (entry.uncompressedSize > limits.maxTotalSize - total) {
      return fail(archiveError(
          path, formatText("entry %s: the entries' unpacked sizes add up to more than %s bytes",
                           {entry.name, num(limits.maxTotalSize)})));
    }
    total += entry.uncompressedSize;
    if (entry.localHeaderOffset >= start - shift) {
      return fail(archiveError(
          path,
          formatText("entry %s: local header offset lies outside the archive", {entry.name})));
    }
    entry.localHeaderOffset += shift;
    reader.entries_.push_back(std::move(entry));
  }
  if (reader.entries_.size() != dir->entries) {
    return fail(
        archiveError(path, formatText("central directory holds %s entries, its end record says %s",
                                      {num(reader.entries_.size()), num(dir->entries)})));
  }
  if (Error e = checkMembers(reader.file_, reader.entries_, start)) return fail(e);
  return reader;
}

Result<EntryStream> ZipReader::openEntry(const ZipEntry& entry) const {
  return openEntry(entry, file_);
}

Result<EntryStream> ZipReader::openEntry(const ZipEntry& entry, const platform::File& archive,
                                         EntryBuffers* buffers) const {
  return EntryStream::open(archive, entry, centralStart_, buffers);
}

}  // namespace qm::provision
