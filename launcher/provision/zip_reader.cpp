// The zip reader: end records, central directory, local headers and entry data, read in field
// order.
#include "launcher/provision/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>

#include "launcher/base/text.h"

namespace qm::provision {

namespace {

constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kMaxComment = 0xFFFF;

constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
// CRC-32 and two 32-bit sizes, without the optional signature: the least a data descriptor takes.
constexpr std::uint64_t kMinDescriptorSize = 12;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;

constexpr std::size_t kIoBuffer = 64 * 1024;
// A name's length is a 16-bit field: a name always fits one buffer.
static_assert(0xFFFF <= kIoBuffer);
// Members whose local headers lie this close together are checked through one read.
constexpr std::uint64_t kNearGap = 32 * 1024;

// The little-endian fields of a record in memory, taken in the order the record lays them out.
// Each read needs that many bytes left.
class RecordCursor {
 public:
  RecordCursor(const unsigned char* data, std::size_t size) : p_(data), left_(size) {}

  std::size_t left() const { return left_; }
  std::uint16_t uint16() { return static_cast<std::uint16_t>(take(2)); }
  std::uint32_t uint32() { return static_cast<std::uint32_t>(take(4)); }
  std::uint64_t uint64() { return take(8); }
  void skip(std::size_t size) { advance(size); }

  // The next `size` bytes as a record of their own.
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

std::string hex32(std::uint32_t v) { return "0x" + hexDigits(v, 8); }

std::string num(std::uint64_t v) { return std::to_string(v); }

Error archiveError(const std::string& path, std::string_view what) {
  return Error::make(formatText("%s: %s", {path, what}));
}

// Reads exactly `size` bytes at `offset`; a short read means the file ends too soon.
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

// The end of central directory record.
struct EndRecord {
  std::uint16_t disk = 0;
  std::uint16_t directoryDisk = 0;
  std::uint16_t entriesOnDisk = 0;
  std::uint16_t entries = 0;
  std::uint32_t directorySize = 0;
  std::uint32_t directoryOffset = 0;
  std::uint16_t commentLength = 0;
};

// The end record in the kEndSize bytes at `p`; nothing when its signature is not there.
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

// The ZIP64 end of central directory locator.
struct End64Locator {
  std::uint32_t directoryDisk = 0;
  std::uint64_t recordOffset = 0;
  std::uint32_t totalDisks = 0;
};

// The locator in the kEnd64LocatorSize bytes at `p`; nothing when its signature is not there.
std::optional<End64Locator> readEnd64Locator(const unsigned char* p) {
  RecordCursor b(p, kEnd64LocatorSize);
  if (b.uint32() != kEnd64LocatorSig) return std::nullopt;
  End64Locator r;
  r.directoryDisk = b.uint32();
  r.recordOffset = b.uint64();
  r.totalDisks = b.uint32();
  return r;
}

// The ZIP64 end of central directory record.
struct End64Record {
  std::uint32_t disk = 0;
  std::uint32_t directoryDisk = 0;
  std::uint64_t entriesOnDisk = 0;
  std::uint64_t entries = 0;
  std::uint64_t directorySize = 0;
  std::uint64_t directoryOffset = 0;
};

// The record in the kEnd64Size bytes at `p`; nothing when its signature is not there.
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

// The fields of a local header that say where its member's data begins.
struct LocalHeader {
  std::uint16_t nameLength = 0;
  std::uint16_t extraLength = 0;
};

// The local header in the kLocalHeaderSize bytes at `p`; nothing when its signature is not
// there.
std::optional<LocalHeader> readLocalHeader(const unsigned char* p) {
  RecordCursor b(p, kLocalHeaderSize);
  if (b.uint32() != kLocalHeaderSig) return std::nullopt;
  // Version, flags, method, time, date, CRC-32 and sizes: the central header's count.
  b.skip(2 + 2 + 2 + 2 + 2 + 4 + 4 + 4);
  LocalHeader r;
  r.nameLength = b.uint16();
  r.extraLength = b.uint16();
  return r;
}

Result<Directory> findDirectory(const platform::File& file, std::uint64_t fileSize) {
  const std::string& path = file.path();
  if (fileSize < kEndSize) return fail(archiveError(path, "not a zip archive (file too short)"));
  // The end record is the last thing in the file, followed only by its comment.
  std::size_t tailSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndSize + kMaxComment));
  std::vector<unsigned char> tail(tailSize);
  std::uint64_t tailStart = fileSize - tailSize;
  if (Error e = readExact(file, tailStart, tail.data(), tailSize)) return fail(e);
  std::size_t at = tailSize - kEndSize + 1;
  std::optional<EndRecord> end;
  while (at-- > 0) {
    end = readEndRecord(&tail[at]);
    if (end && at + kEndSize + end->commentLength == tailSize) break;
    end.reset();
  }
  if (!end) {
    return fail(archiveError(path, "not a zip archive (no end of central directory record)"));
  }
  const std::uint64_t endPos = tailStart + at;
  Directory dir;
  dir.entries = end->entries;
  dir.size = end->directorySize;
  dir.offset = end->directoryOffset;
  dir.end = endPos;
  bool spanned = end->disk != 0 || end->directoryDisk != 0 || end->entriesOnDisk != end->entries;

  unsigned char loc[kEnd64LocatorSize];
  std::optional<End64Locator> locator;
  if (endPos >= kEnd64LocatorSize &&
      !readExact(file, endPos - kEnd64LocatorSize, loc, sizeof loc)) {
    locator = readEnd64Locator(loc);
  }
  if (locator) {
    const std::uint64_t locPos = endPos - kEnd64LocatorSize;
    if (locator->directoryDisk != 0 || locator->totalDisks > 1) spanned = true;
    // The locator's offset is wrong by the size of any data in front of the archive; the
    // record then sits right before the locator.
    unsigned char rec64[kEnd64Size];
    std::uint64_t pos64 = locator->recordOffset;
    std::optional<End64Record> end64;
    if (pos64 <= locPos && locPos - pos64 >= kEnd64Size &&
        !readExact(file, pos64, rec64, sizeof rec64)) {
      end64 = readEnd64Record(rec64);
    }
    if (!end64 && locPos >= kEnd64Size) {
      pos64 = locPos - kEnd64Size;
      if (!readExact(file, pos64, rec64, sizeof rec64)) end64 = readEnd64Record(rec64);
    }
    if (!end64) return fail(archiveError(path, "ZIP64 end of central directory record not found"));
    if (end64->disk != 0 || end64->directoryDisk != 0 || end64->entriesOnDisk != end64->entries) {
      spanned = true;
    }
    dir.entries = end64->entries;
    dir.size = end64->directorySize;
    dir.offset = end64->directoryOffset;
    dir.end = pos64;
  }
  if (spanned) return fail(archiveError(path, "split or spanned zip archives are not supported"));
  if (dir.size > dir.end) {
    return fail(archiveError(path, "central directory size exceeds the space before its end"));
  }
  return dir;
}

// Takes the 64-bit values the central header left at their maximum from a ZIP64 extra field.
Error applyZip64(const std::string& path, ZipEntry& entry, const std::vector<unsigned char>& extra,
                 bool needUncompressed, bool needCompressed, bool needOffset, bool needDisk) {
  RecordCursor fields(extra.data(), extra.size());
  while (fields.left() >= 4) {
    const std::uint16_t id = fields.uint16();
    const std::size_t size = fields.uint16();
    if (size > fields.left()) break;
    RecordCursor field = fields.sub(size);
    if (id == kZip64ExtraId) {
      auto take = [&field](std::uint64_t& out) {
        if (field.left() < 8) return false;
        out = field.uint64();
        return true;
      };
      if ((needUncompressed && !take(entry.uncompressedSize)) ||
          (needCompressed && !take(entry.compressedSize)) ||
          (needOffset && !take(entry.localHeaderOffset)) ||
          (needDisk && (field.left() < 4 || field.uint32() != 0))) {
        break;
      }
      return {};
    }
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

// Reads of small pieces at rising offsets through one buffer, so that members packed close
// together cost one read for many local headers instead of one each.
class Window {
 public:
  Window(const platform::File& file, std::uint64_t end)
      : file_(file),
        end_(end),
        buffer_(std::make_unique_for_overwrite<unsigned char[]>(kIoBuffer)) {}

  /// The `size` bytes at `offset`, which lie before the end; on a refill up to `ahead` bytes
  /// from `offset` are read. `size` is at most the buffer's size.
  Result<const unsigned char*> at(std::uint64_t offset, std::size_t size, std::uint64_t ahead) {
    if (offset < start_ || offset - start_ > filled_ || size > filled_ - (offset - start_)) {
      const std::uint64_t want = std::clamp<std::uint64_t>(ahead, size, kIoBuffer);
      filled_ = static_cast<std::size_t>(std::min(want, end_ - offset));
      if (Error e = readExact(file_, offset, buffer_.get(), filled_)) return fail(e);
      start_ = offset;
    }
    return buffer_.get() + (offset - start_);
  }

 private:
  const platform::File& file_;
  std::uint64_t end_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
};

// Proves that no byte of the archive belongs to two members and that each member's local
// header names it as the central directory does. Without the first, many central records can
// point into one member's data and unpack it many times over; without the second, a tool that
// lists the local headers would see other names than the ones unpacked. The members are
// visited in file order, so the member reported is the first in the file that breaks a rule.
Error checkMembers(const platform::File& file, const std::vector<ZipEntry>& entries,
                   std::uint64_t centralStart) {
  const std::string& path = file.path();
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::pair(entries[a].localHeaderOffset, a) < std::pair(entries[b].localHeaderOffset, b);
  });
  Window window(file, centralStart);
  // The members before `covered` in file order are those whose headers the current read takes
  // in, up to `coveredEnd`.
  std::size_t covered = 0;
  std::uint64_t coveredEnd = 0;
  // Where the member before in file order ends, and which it is.
  std::uint64_t previousEnd = 0;
  std::size_t previous = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const ZipEntry& entry = entries[order[k]];
    auto entryError = [&](std::string_view what) {
      return archiveError(path, formatText("entry %s: %s", {entry.name, what}));
    };
    const std::uint64_t offset = entry.localHeaderOffset;
    if (k > 0 && offset < previousEnd) {
      return entryError(formatText("overlaps entry %s", {entries[previous].name}));
    }
    auto pastCentral = [&] {
      return entryError("data runs past the central directory (archive truncated or corrupt)");
    };
    if (kLocalHeaderSize > centralStart - offset) return pastCentral();
    if (k >= covered) {
      // One read takes in the headers of the members that follow while each lies near the one
      // before: past a gap of some kilobytes, copying the data between costs more than a read.
      covered = k + 1;
      coveredEnd = offset + kLocalHeaderSize + entry.name.size();
      while (covered < order.size()) {
        const ZipEntry& next = entries[order[covered]];
        const std::uint64_t nextEnd = next.localHeaderOffset + kLocalHeaderSize + next.name.size();
        if (next.localHeaderOffset < coveredEnd || next.localHeaderOffset - coveredEnd > kNearGap ||
            nextEnd - offset > kIoBuffer) {
          break;
        }
        coveredEnd = nextEnd;
        ++covered;
      }
    }
    Result<const unsigned char*> h = window.at(offset, kLocalHeaderSize, coveredEnd - offset);
    if (!h) return h.error();
    const std::optional<LocalHeader> local = readLocalHeader(*h);
    if (!local) return entryError("local header not found");
    const std::size_t nameLen = local->nameLength;
    const std::uint64_t header = kLocalHeaderSize + nameLen + local->extraLength;
    if (header > centralStart - offset) return pastCentral();
    Result<const unsigned char*> n = window.at(offset + kLocalHeaderSize, nameLen, nameLen);
    if (!n) return n.error();
    const std::string_view localName(reinterpret_cast<const char*>(*n), nameLen);
    if (localName != entry.name) {
      return entryError(formatText("local header names it %s", {localName}));
    }
    const std::uint64_t data = offset + header;
    const std::uint64_t descriptor =
        (entry.flags & kFlagDataDescriptor) != 0 ? kMinDescriptorSize : 0;
    if (entry.compressedSize > centralStart - data ||
        descriptor > centralStart - data - entry.compressedSize) {
      return pastCentral();
    }
    previousEnd = data + entry.compressedSize + descriptor;
    previous = order[k];
  }
  return {};
}

}  // namespace

struct Inflater {
  // User-provided, so that make_unique leaves the input buffer uninitialised: zeroing 64 KiB per
  // entry showed in profiles of archives with many small members.
  Inflater() {}
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (initialized) inflateEnd(&strm);
  }

  z_stream strm{};
  bool initialized = false;
  // inflate() reported the end of the deflate stream.
  bool ended = false;
  std::array<unsigned char, kIoBuffer> input;
};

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

Result<EntryStream> ZipReader::openEntry(const ZipEntry& entry,
                                         const platform::File& archive) const {
  const std::string& path = archive.path();
  auto entryError = [&](std::string_view what) {
    return archiveError(path, formatText("entry %s: %s", {entry.name, what}));
  };
  if ((entry.flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0) {
    return fail(entryError("encrypted entries are not supported"));
  }
  if (entry.method != kMethodStored && entry.method != kMethodDeflated) {
    return fail(entryError(formatText(
        "compression method %s is not supported (only stored and deflated)", {num(entry.method)})));
  }
  if (entry.method == kMethodStored && entry.compressedSize != entry.uncompressedSize) {
    return fail(entryError(formatText("stored entry has compressed size %s but size %s",
                                      {num(entry.compressedSize), num(entry.uncompressedSize)})));
  }
  // A deflated member's local header is read together with the first of its data, into the
  // inflater's buffer: one read fewer per entry.
  std::unique_ptr<Inflater> inflater;
  unsigned char header[kLocalHeaderSize];
  unsigned char* h = header;
  std::size_t got = sizeof header;
  if (entry.method == kMethodDeflated) {
    inflater = std::make_unique<Inflater>();
    h = inflater->input.data();
    // The local name is most likely the central one; the extra field's length is a guess.
    // Never past the central directory, where every member ends.
    constexpr std::uint64_t kExtraGuess = 64;
    // The data counts only up to a buffer's worth, so that no size can make the sum wrap.
    const std::uint64_t want = kLocalHeaderSize + entry.name.size() + kExtraGuess +
                               std::min<std::uint64_t>(entry.compressedSize, kIoBuffer);
    const std::uint64_t room =
        std::max<std::uint64_t>(centralStart_ - entry.localHeaderOffset, kLocalHeaderSize);
    got = static_cast<std::size_t>(std::min<std::uint64_t>({inflater->input.size(), want, room}));
  }
  if (Error e = readExact(archive, entry.localHeaderOffset, h, got)) return fail(e);
  const std::optional<LocalHeader> local = readLocalHeader(h);
  if (!local) return fail(entryError("local header not found"));
  // Only the local name and extra lengths matter here: they say where the data begins.
  const std::size_t skip = kLocalHeaderSize + local->nameLength + local->extraLength;
  const std::uint64_t data = entry.localHeaderOffset + skip;
  if (data > centralStart_ || entry.compressedSize > centralStart_ - data) {
    return fail(entryError("data runs past the central directory (archive truncated or corrupt)"));
  }
  EntryStream stream(archive, entry, data);
  if (inflater) {
    stream.inflater_ = std::move(inflater);
    z_stream& strm = stream.inflater_->strm;
    // Negative window bits: raw deflate data, no zlib header or trailer.
    int rc = inflateInit2(&strm, -MAX_WBITS);
    if (rc != Z_OK)
      return fail(
          entryError(formatText("inflate setup failed (zlib error %s)", {std::to_string(rc)})));
    stream.inflater_->initialized = true;
    if (skip < got) {
      const std::size_t have =
          static_cast<std::size_t>(std::min<std::uint64_t>(got - skip, entry.compressedSize));
      strm.next_in = stream.inflater_->input.data() + skip;
      strm.avail_in = static_cast<uInt>(have);
      stream.position_ += have;
      stream.compressedLeft_ -= have;
    }
  }
  return stream;
}

EntryStream::EntryStream(const platform::File& file, ZipEntry entry, std::uint64_t dataOffset)
    : file_(&file),
      entry_(std::move(entry)),
      position_(dataOffset),
      compressedLeft_(entry_.compressedSize) {}

EntryStream::EntryStream(EntryStream&&) noexcept = default;
EntryStream& EntryStream::operator=(EntryStream&&) noexcept = default;
EntryStream::~EntryStream() = default;

Error EntryStream::streamError(std::string_view what) const {
  return archiveError(file_->path(), formatText("entry %s: %s", {entry_.name, what}));
}

Result<std::size_t> EntryStream::read(char* data, std::size_t size) {
  if (done_) return 0;
  // zlib and crc32 count in unsigned int.
  size = std::min<std::size_t>(size, 1u << 30);
  Result<std::size_t> n = inflater_ ? readDeflated(data, size) : readStored(data, size);
  if (!n) return n;
  if (*n > 0) {
    if (*n > entry_.uncompressedSize - produced_) {
      return fail(streamError(formatText("content is longer than the recorded size %s",
                                         {num(entry_.uncompressedSize)})));
    }
    produced_ += *n;
    crc_ = static_cast<std::uint32_t>(
        ::crc32(crc_, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(*n)));
    return n;
  }
  if (Error e = finish()) return fail(e);
  return 0;
}

Result<std::size_t> EntryStream::readStored(char* data, std::size_t size) {
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, compressedLeft_));
  if (want == 0) return 0;
  Result<std::size_t> n = file_->readAt(position_, data, want);
  if (!n) return n;
  if (*n == 0) return fail(streamError("unexpected end of file (archive truncated)"));
  position_ += *n;
  compressedLeft_ -= *n;
  return n;
}

Result<std::size_t> EntryStream::readDeflated(char* data, std::size_t size) {
  Inflater& inf = *inflater_;
  z_stream& strm = inf.strm;
  while (!inf.ended) {
    if (strm.avail_in == 0 && compressedLeft_ > 0) {
      std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(inf.input.size(), compressedLeft_));
      Result<std::size_t> n = file_->readAt(position_, inf.input.data(), want);
      if (!n) return n;
      if (*n == 0) return fail(streamError("unexpected end of file (archive truncated)"));
      position_ += *n;
      compressedLeft_ -= *n;
      strm.next_in = inf.input.data();
      strm.avail_in = static_cast<uInt>(*n);
    }
    strm.next_out = reinterpret_cast<Bytef*>(data);
    strm.avail_out = static_cast<uInt>(size);
    int rc = inflate(&strm, Z_NO_FLUSH);
    std::size_t produced = size - strm.avail_out;
    if (rc == Z_STREAM_END) {
      inf.ended = true;
    } else if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) {
      return fail(streamError(formatText("corrupt deflate data (%s)",
                                         {strm.msg != nullptr ? strm.msg : "invalid stream"})));
    } else if (rc == Z_MEM_ERROR) {
      return fail(streamError("out of memory while inflating"));
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return fail(streamError(formatText("inflate failed (zlib error %s)", {std::to_string(rc)})));
    }
    if (produced > 0) return produced;
    if (!inf.ended && strm.avail_in == 0 && compressedLeft_ == 0) {
      return fail(streamError("compressed data ends before the deflate stream does"));
    }
  }
  return 0;
}

Error EntryStream::finish() {
  done_ = true;
  if (produced_ != entry_.uncompressedSize) {
    return streamError(formatText("size mismatch (recorded %s bytes, content has %s)",
                                  {num(entry_.uncompressedSize), num(produced_)}));
  }
  if (crc_ != entry_.crc32) {
    return streamError(formatText("CRC-32 mismatch (recorded %s, content has %s)",
                                  {hex32(entry_.crc32), hex32(crc_)}));
  }
  return {};
}

}  // namespace qm::provision
