// The members of an archive checked against each other in file order, their local headers read
// in few reads.
#include "launcher/provision/zip_member_check.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "launcher/base/text.h"
#include "launcher/provision/zip_descriptor.h"
#include "launcher/provision/zip_records.h"

namespace qm::provision::zip {

namespace {

// Members whose local headers lie this close together are checked through one read.
constexpr std::uint64_t kNearGap = 32 * 1024;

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

// The members in file order, each checked against the one before and its local header against
// its central record.
class MemberCheck {
 public:
  MemberCheck(const platform::File& file, const std::vector<ZipEntry>& entries,
              std::uint64_t centralStart)
      : file_(file),
        path_(file.path()),
        entries_(entries),
        centralStart_(centralStart),
        order_(fileOrder(entries)),
        window_(file, centralStart) {}

  Error run() {
    if (Error e = checkFront()) return e;
    for (std::size_t k = 0; k < order_.size(); ++k) {
      if (Error e = checkMember(k)) return e;
    }
    if (!order_.empty() && previousEnd_ != centralStart_) return gapAfterPrevious(nullptr);
    return {};
  }

 private:
  static std::vector<std::size_t> fileOrder(const std::vector<ZipEntry>& entries) {
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return std::pair(entries[a].localHeaderOffset, a) <
             std::pair(entries[b].localHeaderOffset, b);
    });
    return order;
  }

  Error entryError(const ZipEntry& entry, std::string_view what) const {
    return archiveError(path_, formatText("entry %s: %s", {entry.name, what}));
  }

  Error pastCentral(const ZipEntry& entry) const {
    return entryError(entry, "data runs past the central directory (archive truncated or corrupt)");
  }

  Error overlap(const ZipEntry& entry, const ZipEntry& earlier) const {
    return entryError(entry, formatText("overlaps entry %s", {earlier.name}));
  }

  // Bytes that no member covers, after the member before and ahead of `next` (nullptr: the
  // central directory), where a reader that walks the local headers finds more.
  Error gapAfterPrevious(const ZipEntry* next) const {
    const std::uint64_t until = next != nullptr ? next->localHeaderOffset : centralStart_;
    const std::uint64_t count = until - previousEnd_;
    return entryError(
        entries_[previous_],
        formatText(count == 1 ? "the %s byte after it, before %s, belongs to no entry"
                              : "the %s bytes after it, before %s, belong to no entry",
                   {num(count), next != nullptr ? "entry " + next->name
                                                : std::string("the central directory")}));
  }

  Error checkFront();
  Error checkMember(std::size_t k);
  Result<std::uint64_t> checkDescriptor(std::size_t k, const LocalHeader& local,
                                        std::uint64_t data);
  void coverHeadersFrom(std::size_t k);
  Error compareHeaders(const ZipEntry& entry, const LocalHeader& local);
  Error compareContent(const ZipEntry& entry, const LocalHeader& local);

  const platform::File& file_;
  const std::string& path_;
  const std::vector<ZipEntry>& entries_;
  const std::uint64_t centralStart_;
  const std::vector<std::size_t> order_;
  Window window_;
  // The members before `covered_` in file order are those whose headers the current read takes
  // in, up to `coveredEnd_`.
  std::size_t covered_ = 0;
  std::uint64_t coveredEnd_ = 0;
  // Where the member before in file order ends, and which it is.
  std::uint64_t previousEnd_ = 0;
  std::size_t previous_ = 0;
};

// Data in front of the first member (a self-extractor's stub) is read by no reader that takes the
// central directory; but a streaming reader unpacks it as a member where it begins with a local
// header, or with the marker of a split archive and one.
Error MemberCheck::checkFront() {
  if (order_.empty() || entries_[order_[0]].localHeaderOffset == 0) return {};
  const std::uint64_t front = entries_[order_[0]].localHeaderOffset;
  const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(front, 8));
  Result<const unsigned char*> p = window_.at(0, size, size);
  if (!p) return p.error();
  RecordCursor bytes(*p, size);
  const std::uint32_t first = size >= 4 ? bytes.uint32() : 0;
  const bool marker = first == kSplitMarker || first == kSplitMarkerTemporary;
  if (first == kLocalHeaderSig || (marker && size >= 8 && bytes.uint32() == kLocalHeaderSig)) {
    return archiveError(
        path_, formatText("the %s bytes in front of the first entry begin with a local header, "
                          "which a reader streaming the archive takes for an entry",
                          {num(front)}));
  }
  return {};
}

Error MemberCheck::checkMember(std::size_t k) {
  const ZipEntry& entry = entries_[order_[k]];
  const std::uint64_t offset = entry.localHeaderOffset;
  if (k > 0 && offset < previousEnd_) return overlap(entry, entries_[previous_]);
  if (k > 0 && offset > previousEnd_) return gapAfterPrevious(&entry);
  if (kLocalHeaderSize > centralStart_ - offset) return pastCentral(entry);
  if (k >= covered_) coverHeadersFrom(k);
  Result<const unsigned char*> h = window_.at(offset, kLocalHeaderSize, coveredEnd_ - offset);
  if (!h) return h.error();
  const std::optional<LocalHeader> local = readLocalHeader(*h);
  if (!local) return entryError(entry, "local header not found");
  const std::uint64_t header = kLocalHeaderSize + local->nameLength + local->extraLength;
  if (header > centralStart_ - offset) return pastCentral(entry);
  if (Error e = compareHeaders(entry, *local)) return e;
  const std::uint64_t data = offset + header;
  if (entry.compressedSize > centralStart_ - data) return pastCentral(entry);
  std::uint64_t end = data + entry.compressedSize;
  if ((entry.flags & kFlagDataDescriptor) != 0) {
    Result<std::uint64_t> descriptor = checkDescriptor(k, *local, data);
    if (!descriptor) return descriptor.error();
    end += *descriptor;
  }
  previousEnd_ = end;
  previous_ = order_[k];
  return {};
}

// The descriptor after the data, which a streaming reader takes in place of the central record,
// and its length. It is read with the next members' local headers where they lie near.
Result<std::uint64_t> MemberCheck::checkDescriptor(std::size_t k, const LocalHeader& local,
                                                   std::uint64_t data) {
  const ZipEntry& entry = entries_[order_[k]];
  const std::uint64_t at = data + entry.compressedSize;
  const ZipEntry* next = k + 1 < order_.size() ? &entries_[order_[k + 1]] : nullptr;
  if (next != nullptr && next->localHeaderOffset < at + kMinDescriptorSize) {
    return fail(overlap(*next, entry));
  }
  if (centralStart_ - at < kMinDescriptorSize) return fail(pastCentral(entry));
  DescriptorForm form{.signatureRequired = entry.method == kMethodStored};
  if (local.extraLength > 0) {
    const std::size_t extraLen = local.extraLength;
    Result<const unsigned char*> extra = window_.at(
        entry.localHeaderOffset + kLocalHeaderSize + local.nameLength, extraLen, extraLen);
    if (!extra) return fail(extra.error());
    form.zip64 = hasZip64Field(*extra, extraLen);
  }
  const std::size_t size =
      static_cast<std::size_t>(std::min<std::uint64_t>(kMaxDescriptorSize, centralStart_ - at));
  // Where the descriptor lies past the current read, a read as long as the one that takes in
  // headers goes on to the next members' headers, as one at the next header would.
  const std::uint64_t ahead =
      next != nullptr && next->localHeaderOffset - at <= kNearGap ? kIoBuffer : size;
  Result<const unsigned char*> d = window_.at(at, size, ahead);
  if (!d) return fail(d.error());
  Result<std::size_t> length = matchDescriptor(path_, entry, form, *d, size);
  if (!length) return fail(length.error());
  if (entry.method == kMethodStored && entry.compressedSize > 0) {
    if (Error e = checkStoredData(file_, entry, data, centralStart_)) return fail(e);
  }
  return *length;
}

// One read takes in the headers of the members that follow while each lies near the one before:
// past a gap of some kilobytes, copying the data between costs more than a read.
void MemberCheck::coverHeadersFrom(std::size_t k) {
  const ZipEntry& entry = entries_[order_[k]];
  const std::uint64_t offset = entry.localHeaderOffset;
  covered_ = k + 1;
  coveredEnd_ = offset + kLocalHeaderSize + entry.name.size();
  while (covered_ < order_.size()) {
    const ZipEntry& next = entries_[order_[covered_]];
    const std::uint64_t nextEnd = next.localHeaderOffset + kLocalHeaderSize + next.name.size();
    if (next.localHeaderOffset < coveredEnd_ || next.localHeaderOffset - coveredEnd_ > kNearGap ||
        nextEnd - offset > kIoBuffer) {
      break;
    }
    coveredEnd_ = nextEnd;
    ++covered_;
  }
}

// The name and the method, which every reader takes from one header or the other.
Error MemberCheck::compareHeaders(const ZipEntry& entry, const LocalHeader& local) {
  const std::size_t nameLen = local.nameLength;
  Result<const unsigned char*> n =
      window_.at(entry.localHeaderOffset + kLocalHeaderSize, nameLen, nameLen);
  if (!n) return n.error();
  const std::string_view localName(reinterpret_cast<const char*>(*n), nameLen);
  if (localName != entry.name) {
    return entryError(entry, formatText("local header names it %s", {localName}));
  }
  if (((local.flags ^ entry.flags) & kFlagDataDescriptor) != 0) {
    return entryError(entry, (local.flags & kFlagDataDescriptor) != 0
                                 ? "the local header announces a data descriptor, the central "
                                   "directory none"
                                 : "the central directory announces a data descriptor, the "
                                   "local header none");
  }
  if (local.method != entry.method) {
    return entryError(
        entry, formatText("local header gives compression method %s, the central directory %s",
                          {num(local.method), num(entry.method)}));
  }
  return compareContent(entry, local);
}

// Without a data descriptor, a reader that streams the archive from its start knows where the
// data ends and what it must give from the local header alone.
Error MemberCheck::compareContent(const ZipEntry& entry, const LocalHeader& local) {
  if ((local.flags & kFlagDataDescriptor) != 0) return {};
  if (local.crc32 != entry.crc32) {
    return entryError(entry, formatText("local header gives CRC-32 %s, the central directory %s",
                                        {hex32(local.crc32), hex32(entry.crc32)}));
  }
  LocalSizes sizes{.compressed = local.compressedSize, .uncompressed = local.uncompressedSize};
  if (local.compressedSize == 0xFFFFFFFF || local.uncompressedSize == 0xFFFFFFFF) {
    const std::size_t extraLen = local.extraLength;
    Result<const unsigned char*> extra = window_.at(
        entry.localHeaderOffset + kLocalHeaderSize + local.nameLength, extraLen, extraLen);
    if (!extra) return extra.error();
    sizes = localSizes(local, *extra, extraLen);
  }
  const struct {
    const char* what;
    std::uint64_t inLocal;
    std::uint64_t inCentral;
  } fields[] = {{"compressed size", sizes.compressed, entry.compressedSize},
                {"uncompressed size", sizes.uncompressed, entry.uncompressedSize}};
  for (const auto& f : fields) {
    if (f.inLocal != f.inCentral) {
      return entryError(entry, formatText("local header gives %s %s, the central directory %s",
                                          {f.what, num(f.inLocal), num(f.inCentral)}));
    }
  }
  return {};
}

}  // namespace

// Without the first rule, many central records can point into one member's data and unpack it
// many times over; without the others, a tool that reads the local headers would see other
// names than the ones unpacked, unpack the same bytes by another method, or find the member's
// data ending elsewhere.
Error checkMembers(const platform::File& file, const std::vector<ZipEntry>& entries,
                   std::uint64_t centralStart) {
  return MemberCheck(file, entries, centralStart).run();
}

}  // namespace qm::provision::zip
