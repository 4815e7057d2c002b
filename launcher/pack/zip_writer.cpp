// The reproducible zip writer: members in name order, one time for all, modes as POSIX keeps
// them, deflated by zlib, sizes in data descriptors and ZIP64 fields where they are needed.
#include "launcher/pack/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "launcher/base/text.h"

namespace qm::pack {

namespace {

// Writes a zip archive front to back, never seeking, so that the order in which members are passed
// does not affect the bytes. writeZip sorts and checks the names, passes each member to
// ArchiveWriter::member, then calls finish once for the central directory and end records. A
// member's CRC and compressed size are known only after its data, so they follow it in a
// descriptor, while the ZIP64 choice is made beforehand from an upper bound. What each member
// leaves in `written_` becomes its central directory entry. After an error the file is incomplete
// and is the caller's to discard.
constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kDescriptorSig = 0x08074b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
// "Version made by": host system 3 (Unix, so readers take the modes in the external
// attributes) in the high byte, zip format version 6.3 in the low one.
constexpr std::uint16_t kMadeBy = 3 << 8 | 63;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;
// A threshold, not a cap: the buffer can pass it by the size of the last piece put.
constexpr std::size_t kFlushAt = 256 * 1024;
// zlib's default level: level 9 takes three times as long on a runtime's executable for less
// than half a percent. The level is part of what makes the bytes: changing it changes every
// archive's digest.
constexpr int kLevel = 6;
// The file type bits of a POSIX mode, in octal as is usual for modes.
constexpr unsigned kTypeFile = 0100000;
constexpr unsigned kTypeDirectory = 0040000;
constexpr unsigned kTypeLink = 0120000;
constexpr std::uint32_t kDosDirectory = 0x10;

// Little-endian fields appended in the order a record lays them out.
class Record {
 public:
  Record& u16(std::uint64_t v) { return put(v, 2); }
  Record& u32(std::uint64_t v) { return put(v, 4); }
  Record& u64(std::uint64_t v) { return put(v, 8); }
  Record& text(std::string_view t) {
    bytes_.append(t);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  // Lowest byte first, and bits above `size` bytes are dropped. The local header signature
  // 0x04034b50 comes out as 50 4b 03 04, which starts with the letters PK.
  Record& put(std::uint64_t v, int size) {
    for (int i = 0; i < size; ++i) bytes_.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
    return *this;
  }
  std::string bytes_;
};

// The archive's bytes on their way into the file, counted.
class Output {
 public:
  explicit Output(platform::File& file) : file_(file) {}
  Error put(const char* data, std::size_t size) {
    buffer_.append(data, size);
    // Counts bytes still in the buffer too, so offset() is the position in the archive at any
    // moment, provided the file was empty at the start.
    offset_ += size;
    return buffer_.size() >= kFlushAt ? flush() : Error{};
  }
  Error put(const Record& r) { return put(r.bytes().data(), r.bytes().size()); }
  Error flush() {
    Error e = file_.write(buffer_.data(), buffer_.size());
    buffer_.clear();
    return e;
  }
  std::uint64_t offset() const { return offset_; }

 private:
  platform::File& file_;
  std::string buffer_;
  std::uint64_t offset_ = 0;
};

// What the central directory says of a member once it is written.
struct Written {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = kStored;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint32_t attributes = 0;
  // Settled before the local header is written; the descriptor and the central entry have to
  // follow the same choice.
  bool zip64 = false;
};

bool isPlainAscii(std::string_view name) {
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The Unix mode goes in the high 16 bits. A file with 0644 gives 0x81A40000; a folder with 0755
// gives 0x41ED0010, its low bit being the DOS folder attribute.
std::uint32_t externalAttributes(const provision::EntryMode& mode) {
  const unsigned permission = mode.permission & 07777;
  switch (mode.kind) {
    case provision::EntryKind::kDirectory:
      return (kTypeDirectory | permission) << 16 | kDosDirectory;
    case provision::EntryKind::kSymlink:
      return (kTypeLink | permission) << 16;
    default:
      return (kTypeFile | permission) << 16;
  }
}

// zlib's compressBound in 64 bits: what deflate can make of `size` bytes at most.
std::uint64_t deflateBound64(std::uint64_t size) {
  // Kept in 64 bits because zlib's own length type has 32 on some platforms, Windows among them.
  // For 1048576 bytes the terms are 256, 64, 0 and 13, so the bound is 1048909.
  return size + (size >> 12) + (size >> 14) + (size >> 25) + 13;
}

// zlib's raw deflate of one member, written through to the output as it comes.
class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (started_) (void)deflateEnd(&z_);
  }
  Error start() {
    // Negative window bits ask for raw deflate without zlib's header and trailer, which is what a
    // zip member holds; 15 means a 32 KiB window.
    if (deflateInit2(&z_, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return Error::make("cannot start zlib's deflate");
    }
    started_ = true;
    return {};
  }
  // Runs deflate until it leaves room in the output buffer, the sign that it has taken all the
  // input. With `last` it goes on until zlib reports the end of the stream; before that call zlib
  // may hold back output. `size` has to fit zlib's uInt.
  Error feed(const char* data, std::size_t size, bool last, Output& out) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = static_cast<uInt>(size);
    int status = Z_OK;
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buffer_);
      z_.avail_out = sizeof buffer_;
      status = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
      // Z_BUF_ERROR is no failure here: it comes when the round before filled the buffer exactly
      // and nothing was left to do.
      if (status == Z_STREAM_ERROR) return Error::make("zlib's deflate failed");
      const std::size_t made = sizeof buffer_ - z_.avail_out;
      produced_ += made;
      if (Error e = out.put(buffer_, made)) return e;
    } while (z_.avail_out == 0 || (last && status != Z_STREAM_END));
    return {};
  }
  std::uint64_t produced() const { return produced_; }

 private:
  z_stream z_{};
  bool started_ = false;
  std::uint64_t produced_ = 0;
  char buffer_[64 * 1024];
};

// Takes the members in the order they are to lie in the file, then one finish(). It keeps
// references to the file and the options, so both must outlive it.
class ArchiveWriter {
 public:
  ArchiveWriter(platform::File& file, const ZipWriteOptions& options)
      : out_(file), options_(options), dosTime_(dosDateTime(options.time)) {}

  Error member(const ZipMember& m);
  Result<ZipWritten> finish();

 private:
  Error localHeader(const Written& w);
  Error data(const ZipMember& m, Written& w);
  Error descriptor(const Written& w);
  Record centralHeader(const Written& w) const;
  Error endRecords(std::uint64_t centralStart, std::uint64_t centralSize);

  Output out_;
  const ZipWriteOptions& options_;
  const std::uint32_t dosTime_;
  std::vector<Written> written_;
};

Error ArchiveWriter::member(const ZipMember& m) {
  Written w;
  w.name = m.name;
  w.offset = out_.offset();
  w.size = m.size;
  w.attributes = externalAttributes(m.mode);
  // A folder or an empty file has neither data nor descriptor; the zero CRC in its local header is
  // already right.
  const bool hasData = !m.mode.isDirectory() && m.size > 0;
  w.method = hasData && m.mode.kind != provision::EntryKind::kSymlink ? kDeflated : kStored;
  w.flags = static_cast<std::uint16_t>((hasData ? kFlagDescriptor : 0) |
                                       (isPlainAscii(m.name) ? 0 : kFlagUtf8));
  // The local header fixes the descriptor's field width before the compressed size is known, so
  // the bound decides. A file of 4294000000 bytes fits 32 bits, but its bound of 4295310563 does
  // not, so it gets ZIP64 fields.
  w.zip64 = options_.alwaysZip64 || deflateBound64(m.size) >= kMax32;
  if (Error e = localHeader(w)) return e;
  if (hasData) {
    if (Error e = data(m, w)) return Error::wrap(m.name, e);
    if (Error e = descriptor(w)) return e;
  } else if (m.size != 0) {
    return Error::make(formatText("%s: a folder has no content", {m.name}));
  }
  written_.push_back(std::move(w));
  return {};
}

Error ArchiveWriter::localHeader(const Written& w) {
  Record r;
  // All ones in a 32-bit size field send the reader to the ZIP64 extra field.
  const std::uint32_t sizes = w.zip64 ? kMax32 : 0;
  r.u32(kLocalHeaderSig).u16(w.zip64 ? 45 : 20).u16(w.flags).u16(w.method);
  r.u16(dosTime_ & 0xFFFF).u16(dosTime_ >> 16).u32(0).u32(sizes).u32(sizes);
  // The extra field's 20 bytes are 2 for the id, 2 for the length and 8 for each of two sizes.
  r.u16(w.name.size()).u16(w.zip64 ? 20 : 0).text(w.name);
  // The local sizes are zero here: the data descriptor carries them.
  if (w.zip64) r.u16(kZip64ExtraId).u16(16).u64(0).u64(0);
  return out_.put(r);
}

Error ArchiveWriter::data(const ZipMember& m, Written& w) {
  Deflater deflater;
  if (w.method == kDeflated) {
    if (Error e = deflater.start()) return e;
  }
  std::uint64_t taken = 0;
  uLong crc = crc32(0, nullptr, 0);
  Error e = m.content([&](const char* bytes, std::size_t size) -> Error {
    taken += size;
    // Surplus bytes are counted but not written, and the source runs on so that the message can
    // give its full count. With 10 declared and two pieces of 8, the second is dropped and the
    // error says 16 against 10.
    if (taken > m.size) return Error{};
    // The CRC covers the content before compression.
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(size));
    if (w.method == kStored) return out_.put(bytes, size);
    return deflater.feed(bytes, size, false, out_);
  });
  if (e) return e;
  if (taken != m.size) {
    return Error::make(formatText("the source gave %s bytes where it declares %s",
                                  {std::to_string(taken), std::to_string(m.size)}));
  }
  if (w.method == kDeflated) {
    // Has to come before produced() is read, since this call brings out the rest of the compressed
    // bytes.
    if (Error f = deflater.feed(nullptr, 0, true, out_)) return f;
    w.compressed = deflater.produced();
  } else {
    w.compressed = m.size;
  }
  w.crc = static_cast<std::uint32_t>(crc);
  return {};
}

Error ArchiveWriter::descriptor(const Written& w) {
  Record r;
  r.u32(kDescriptorSig).u32(w.crc);
  // Eight-byte or four-byte sizes, matching what the local header announced.
  if (w.zip64) {
    r.u64(w.compressed).u64(w.size);
  } else {
    r.u32(w.compressed).u32(w.size);
  }
  return out_.put(r);
}

// ZIP64's extra field holds, in this order, each of the three that its 32-bit field cannot.
Record ArchiveWriter::centralHeader(const Written& w) const {
  const bool bigSize = w.zip64 || w.size >= kMax32;
  const bool bigCompressed = w.zip64 || w.compressed >= kMax32;
  // Separate from the sizes: a small member lying beyond 4 GiB needs only its offset in the extra
  // field, which then takes 4 + 8 = 12 bytes.
  const bool bigOffset = options_.alwaysZip64 || w.offset >= kMax32;
  Record extra;
  if (bigSize) extra.u64(w.size);
  if (bigCompressed) extra.u64(w.compressed);
  if (bigOffset) extra.u64(w.offset);
  const std::size_t extraSize = extra.bytes().empty() ? 0 : 4 + extra.bytes().size();
  const bool anyZip64 = extraSize != 0;
  Record r;
  r.u32(kCentralHeaderSig).u16(kMadeBy).u16(anyZip64 ? 45 : 20).u16(w.flags).u16(w.method);
  r.u16(dosTime_ & 0xFFFF).u16(dosTime_ >> 16).u32(w.crc);
  // The compressed size comes first here, but the extra field puts the uncompressed size first.
  r.u32(bigCompressed ? kMax32 : w.compressed).u32(bigSize ? kMax32 : w.size);
  r.u16(w.name.size()).u16(extraSize).u16(0).u16(0).u16(0).u32(w.attributes);
  r.u32(bigOffset ? kMax32 : w.offset).text(w.name);
  if (anyZip64) r.u16(kZip64ExtraId).u16(extra.bytes().size()).text(extra.bytes());
  return r;
}

Error ArchiveWriter::endRecords(std::uint64_t centralStart, std::uint64_t centralSize) {
  const std::uint64_t count = written_.size();
  // The comparisons include the limits themselves, because those values mean "see the ZIP64
  // record". So 65534 entries fit the short record and 65535 do not.
  const bool zip64 =
      options_.alwaysZip64 || count >= kMax16 || centralStart >= kMax32 || centralSize >= kMax32;
  Record r;
  if (zip64) {
    // Read before the record is put, as the locator has to point at the record's first byte.
    const std::uint64_t end64At = out_.offset();
    // The 44 leaves out the signature and this length field: 2 + 2 + 4 + 4 and four fields of 8.
    r.u32(kEnd64Sig).u64(44).u16(kMadeBy).u16(45).u32(0).u32(0);
    r.u64(count).u64(count).u64(centralSize).u64(centralStart);
    r.u32(kEnd64LocatorSig).u32(0).u64(end64At).u32(1);
  }
  const bool all = options_.alwaysZip64;
  const std::uint64_t shortCount = all || count >= kMax16 ? kMax16 : count;
  r.u32(kEndSig).u16(0).u16(0).u16(shortCount).u16(shortCount);
  r.u32(all || centralSize >= kMax32 ? kMax32 : centralSize);
  r.u32(all || centralStart >= kMax32 ? kMax32 : centralStart).u16(0);
  return out_.put(r);
}

Result<ZipWritten> ArchiveWriter::finish() {
  // Taken before the first central entry; the directory's size is the distance from here once all
  // entries are put.
  const std::uint64_t centralStart = out_.offset();
  for (const Written& w : written_) {
    if (Error e = out_.put(centralHeader(w))) return fail(e);
  }
  if (Error e = endRecords(centralStart, out_.offset() - centralStart)) return fail(e);
  // The end of the archive is usually still in the buffer, and without this it would never reach
  // the file.
  if (Error e = out_.flush()) return fail(e);
  return ZipWritten{.entries = written_.size(), .bytes = out_.offset()};
}

}  // namespace

std::uint32_t dosDateTime(std::uint64_t seconds) {
  // 2107-12-31 23:59:58 UTC, the last time the fields hold.
  constexpr std::uint64_t kLast = 4354819198;
  // Without the lower bound, `year - 1980` could wrap around; without the upper one, the year
  // would outgrow its 7 bits.
  seconds = std::clamp(seconds, ZipWriteOptions::kDosEpoch, kLast);
  const std::uint64_t days = seconds / 86400;
  const std::uint64_t inDay = seconds % 86400;
  // Days since 1970 to a civil date (proleptic Gregorian), from the era of 400 years.
  const std::uint64_t z = days + 719468;
  // Years are counted from 1 March, which puts the leap day last. For the latest time, z is
  // 769870: era 5, doe 39385, yoe 107, doy 305 and mp 9, giving day 31, month 12, year 2107.
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const std::uint64_t date = (year - 1980) << 9 | month << 5 | day;
  // Seconds are kept in steps of two, so an odd one is rounded down. The latest time packs to the
  // date 0xFF9F and the time 0xBF7D, together 0xFF9FBF7D.
  const std::uint64_t time = (inDay / 3600) << 11 | (inDay / 60 % 60) << 5 | (inDay % 60) / 2;
  return static_cast<std::uint32_t>(date << 16 | time);
}

Result<ZipWritten> writeZip(platform::File& out, std::vector<ZipMember> members,
                            const ZipWriteOptions& options,
                            const std::function<void(std::size_t, std::size_t)>& progress) {
  // Compares bytes, independent of locale. It also brings equal names together, which the
  // duplicate test below relies on.
  std::sort(members.begin(), members.end(),
            [](const ZipMember& a, const ZipMember& b) { return a.name < b.name; });
  // All names are checked before the first byte is written.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].name.empty()) return fail(Error::make("a member without a name"));
    if (i > 0 && members[i].name == members[i - 1].name) {
      return fail(Error::make(formatText("two members named %s", {members[i].name})));
    }
  }
  ArchiveWriter writer(out, options);
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (Error e = writer.member(members[i])) return fail(e);
    // Called after a member is complete, so the last call reports the full count; an empty
    // function is allowed.
    if (progress) progress(i + 1, members.size());
  }
  return writer.finish();
}

}  // namespace qm::pack
