// The members of an archive checked against each other in file order, their local headers read
// in few reads.
#include "launcher/provision/zip_member_check.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "launcher/base/text.h"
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

}  // namespace

// Without the first rule, many central records can point into one member's data and unpack it
// many times over; without the last two, a tool that reads the local headers would see other
// names than the ones unpacked, or unpack the same bytes by another method.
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
    if (local->method != entry.method) {
      return entryError(
          formatText("local header gives compression method %s, the central directory %s",
                     {num(local->method), num(entry.method)}));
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

}  // namespace qm::provision::zip
