// The member stream: a member's local header read, and its data stored or inflated through a
// fixed buffer, checked against the central directory's CRC-32 and size at its end.
#include "launcher/provision/zip_entry_stream.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "launcher/base/inflater.h"
#include "launcher/base/text.h"
#include "launcher/provision/zip_records.h"

namespace qm::provision {

using zip::archiveError;
using zip::hex32;
using zip::kFlagEncrypted;
using zip::kFlagStrongEncryption;
using zip::kIoBuffer;
using zip::kLocalHeaderSize;
using zip::kMethodDeflated;
using zip::kMethodStored;
using zip::LocalHeader;
using zip::num;
using zip::readExact;
using zip::readLocalHeader;

struct EntryInflater {
  // User-provided, so that make_unique leaves the input buffer uninitialised: zeroing 64 KiB per
  // entry showed in profiles of archives with many small members.
  EntryInflater() {}

  Inflater inflater{InflateFormat::kDeflate};
  std::array<unsigned char, kIoBuffer> input;
};

// The inflater keeps its state apart, on the heap.
static_assert(sizeof(EntryInflater) + sizeof(inflate_state) <= kEntryStreamMemory);

EntryBuffers::EntryBuffers() : inflater_(std::make_unique<EntryInflater>()) {}
EntryBuffers::EntryBuffers(EntryBuffers&&) noexcept = default;
EntryBuffers& EntryBuffers::operator=(EntryBuffers&&) noexcept = default;
EntryBuffers::~EntryBuffers() = default;

namespace {

Error entryError(const std::string& path, const ZipEntry& entry, std::string_view what) {
  return archiveError(path, formatText("entry %s: %s", {entry.name, what}));
}

// What this reader cannot unpack, known from the central record alone.
Error checkSupported(const std::string& path, const ZipEntry& entry) {
  if ((entry.flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0) {
    return entryError(path, entry, "encrypted entries are not supported");
  }
  if (entry.method != kMethodStored && entry.method != kMethodDeflated) {
    return entryError(
        path, entry,
        formatText("compression method %s is not supported (only stored and deflated)",
                   {num(entry.method)}));
  }
  if (entry.method == kMethodStored && entry.compressedSize != entry.uncompressedSize) {
    return entryError(path, entry,
                      formatText("stored entry has compressed size %s but size %s",
                                 {num(entry.compressedSize), num(entry.uncompressedSize)}));
  }
  return {};
}

// How much a deflated member's first read takes: its local header with the first of its data,
// into the inflater's buffer, one read fewer per entry. The local name is most likely the
// central one; the extra field's length is a guess. Never past the central directory, where
// every member ends.
std::size_t firstReadSize(const ZipEntry& entry, std::uint64_t centralStart) {
  constexpr std::uint64_t kExtraGuess = 64;
  // The data counts only up to a buffer's worth, so that no size can make the sum wrap.
  const std::uint64_t want = kLocalHeaderSize + entry.name.size() + kExtraGuess +
                             std::min<std::uint64_t>(entry.compressedSize, kIoBuffer);
  const std::uint64_t room =
      std::max<std::uint64_t>(centralStart - entry.localHeaderOffset, kLocalHeaderSize);
  return static_cast<std::size_t>(std::min<std::uint64_t>({kIoBuffer, want, room}));
}

}  // namespace

Result<EntryStream> EntryStream::open(const platform::File& archive, const ZipEntry& entry,
                                      std::uint64_t centralStart, EntryBuffers* buffers) {
  const std::string& path = archive.path();
  if (Error e = checkSupported(path, entry)) return fail(e);
  std::unique_ptr<EntryInflater> own;
  EntryInflater* inflater = nullptr;
  unsigned char header[kLocalHeaderSize];
  unsigned char* h = header;
  std::size_t got = sizeof header;
  if (entry.method == kMethodDeflated) {
    if (buffers != nullptr) {
      inflater = buffers->inflater_.get();
      inflater->inflater.setInput(nullptr, 0);
      inflater->inflater.reset();
    } else {
      own = std::make_unique<EntryInflater>();
      inflater = own.get();
    }
    h = inflater->input.data();
    got = firstReadSize(entry, centralStart);
  }
  if (Error e = readExact(archive, entry.localHeaderOffset, h, got)) return fail(e);
  // Opening the archive compared this header with the central record; only the local name and
  // extra lengths matter here: they say where the data begins.
  const std::optional<LocalHeader> local = readLocalHeader(h);
  if (!local) return fail(entryError(path, entry, "local header not found"));
  const std::size_t skip = kLocalHeaderSize + local->nameLength + local->extraLength;
  const std::uint64_t data = entry.localHeaderOffset + skip;
  if (data > centralStart || entry.compressedSize > centralStart - data) {
    return fail(entryError(path, entry,
                           "data runs past the central directory (archive truncated or corrupt)"));
  }
  EntryStream stream(archive, entry, data);
  if (inflater != nullptr) {
    stream.ownInflater_ = std::move(own);
    stream.inflater_ = inflater;
    if (skip < got) {
      const std::size_t have =
          static_cast<std::size_t>(std::min<std::uint64_t>(got - skip, entry.compressedSize));
      stream.inflater_->inflater.setInput(stream.inflater_->input.data() + skip, have);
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
  Result<std::size_t> n = inflater_ != nullptr ? readDeflated(data, size) : readStored(data, size);
  if (!n) return n;
  if (*n > 0) {
    if (*n > entry_.uncompressedSize - produced_) {
      return fail(streamError(formatText("content is longer than the recorded size %s",
                                         {num(entry_.uncompressedSize)})));
    }
    produced_ += *n;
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
  crc_ = crc32Of(crc_, data, *n);
  return n;
}

// Data after the end of the deflate stream but within the compressed size is left unread, as
// zlib-based readers leave it.
Result<std::size_t> EntryStream::readDeflated(char* data, std::size_t size) {
  EntryInflater& in = *inflater_;
  Inflater& inf = in.inflater;
  while (!inf.ended()) {
    if (inf.inputLeft() == 0 && compressedLeft_ > 0) {
      std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(in.input.size(), compressedLeft_));
      Result<std::size_t> n = file_->readAt(position_, in.input.data(), want);
      if (!n) return n;
      if (*n == 0) return fail(streamError("unexpected end of file (archive truncated)"));
      position_ += *n;
      compressedLeft_ -= *n;
      inf.setInput(in.input.data(), *n);
    }
    const std::size_t before = inf.inputLeft();
    Result<std::size_t> produced = inf.inflate(reinterpret_cast<unsigned char*>(data), size);
    if (!produced) {
      return fail(Error::wrapAround(
          formatText("%s: entry %s: corrupt deflate data (",
                     {escapeControls(file_->path()), escapeControls(entry_.name)}),
          produced.error(), ")"));
    }
    crc_ = inf.crc();
    if (*produced > 0) return produced;
    if (inf.ended()) break;
    if (inf.inputLeft() == 0 && compressedLeft_ == 0) {
      return fail(streamError("compressed data ends before the deflate stream does"));
    }
    // Neither output nor input taken: an inflater that would never end.
    if (inf.inputLeft() == before && before > 0) {
      return fail(streamError("corrupt deflate data (no progress)"));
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
