#include "launcher/provision/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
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

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

std::string hex32(std::uint32_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kDigits[(v >> shift) & 0xF]);
  return out;
}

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
class Cursor {
 public:
  Cursor(const platform::File& file, std::uint64_t offset, std::uint64_t size)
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
  bool found = false;
  while (at-- > 0) {
    if (le32(&tail[at]) == kEndSig && at + kEndSize + le16(&tail[at + 20]) == tailSize) {
      found = true;
      break;
    }
  }
  if (!found) {
    return fail(archiveError(path, "not a zip archive (no end of central directory record)"));
  }
  const unsigned char* rec = &tail[at];
  const std::uint64_t endPos = tailStart + at;
  Directory dir;
  dir.entries = le16(rec + 10);
  dir.size = le32(rec + 12);
  dir.offset = le32(rec + 16);
  dir.end = endPos;
  bool spanned = le16(rec + 4) != 0 || le16(rec + 6) != 0 || le16(rec + 8) != le16(rec + 10);

  unsigned char loc[kEnd64LocatorSize];
  if (endPos >= kEnd64LocatorSize &&
      !readExact(file, endPos - kEnd64LocatorSize, loc, sizeof loc) &&
      le32(loc) == kEnd64LocatorSig) {
    const std::uint64_t locPos = endPos - kEnd64LocatorSize;
    if (le32(loc + 4) != 0 || le32(loc + 16) > 1) spanned = true;
    // The locator's offset is wrong by the size of any data in front of the archive; the
    // record then sits right before the locator.
    unsigned char rec64[kEnd64Size];
    std::uint64_t pos64 = le64(loc + 8);
    bool ok = pos64 <= locPos && locPos - pos64 >= kEnd64Size &&
              !readExact(file, pos64, rec64, sizeof rec64) && le32(rec64) == kEnd64Sig;
    if (!ok && locPos >= kEnd64Size) {
      pos64 = locPos - kEnd64Size;
      ok = !readExact(file, pos64, rec64, sizeof rec64) && le32(rec64) == kEnd64Sig;
    }
    if (!ok) return fail(archiveError(path, "ZIP64 end of central directory record not found"));
    if (le32(rec64 + 16) != 0 || le32(rec64 + 20) != 0 || le64(rec64 + 24) != le64(rec64 + 32)) {
      spanned = true;
    }
    dir.entries = le64(rec64 + 32);
    dir.size = le64(rec64 + 40);
    dir.offset = le64(rec64 + 48);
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
  for (std::size_t pos = 0; pos + 4 <= extra.size();) {
    std::uint16_t id = le16(&extra[pos]);
    std::size_t size = le16(&extra[pos + 2]);
    pos += 4;
    if (size > extra.size() - pos) break;
    if (id == kZip64ExtraId) {
      const unsigned char* p = &extra[pos];
      std::size_t left = size;
      auto take = [&](std::uint64_t& out) {
        if (left < 8) return false;
        out = le64(p);
        p += 8;
        left -= 8;
        return true;
      };
      std::uint64_t disk = 0;
      if ((needUncompressed && !take(entry.uncompressedSize)) ||
          (needCompressed && !take(entry.compressedSize)) ||
          (needOffset && !take(entry.localHeaderOffset)) ||
          (needDisk && (left < 4 || (disk = le32(p)) != 0))) {
        break;
      }
      return {};
    }
    pos += size;
  }
  return archiveError(path,
                      formatText("entry %s: ZIP64 extra field missing or too short", {entry.name}));
}

Error readCentralHeader(Cursor& cursor, const std::string& path, ZipEntry& entry) {
  unsigned char h[kCentralHeaderSize];
  if (Error e = cursor.read(h, sizeof h)) return e;
  if (le32(h) != kCentralHeaderSig) {
    return archiveError(path, "corrupt central directory (bad file header signature)");
  }
  const std::uint16_t madeBy = le16(h + 4);
  entry.flags = le16(h + 8);
  entry.method = le16(h + 10);
  entry.crc32 = le32(h + 16);
  entry.compressedSize = le32(h + 20);
  entry.uncompressedSize = le32(h + 24);
  const std::size_t nameLen = le16(h + 28);
  const std::size_t extraLen = le16(h + 30);
  const std::size_t commentLen = le16(h + 32);
  const std::uint16_t disk = le16(h + 34);
  const std::uint32_t external = le32(h + 38);
  entry.localHeaderOffset = le32(h + 42);

  entry.name.resize(nameLen);
  if (Error e = cursor.read(entry.name.data(), nameLen)) return e;
  std::vector<unsigned char> extra(extraLen);
  if (Error e = cursor.read(extra.data(), extraLen)) return e;
  if (Error e = cursor.skip(commentLen)) return e;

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
    if (le32(*h) != kLocalHeaderSig) return entryError("local header not found");
    const std::size_t nameLen = le16(*h + 26);
    const std::uint64_t header = kLocalHeaderSize + nameLen + le16(*h + 28);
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
  Cursor cursor(reader.file_, start, dir->size);
  std::uint64_t total = 0;
  while (cursor.left() > 0) {
    // The end record's count is compared only at the end: a directory may hold more.
    if (reader.entries_.size() == limits.maxEntries) return fail(tooMany);
    ZipEntry entry;
    if (Error e = readCentralHeader(cursor, path, entry)) return fail(e);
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
  if (le32(h) != kLocalHeaderSig) return fail(entryError("local header not found"));
  // Only the local name and extra lengths matter here: they say where the data begins.
  const std::size_t skip = kLocalHeaderSize + le16(h + 26) + le16(h + 28);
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
