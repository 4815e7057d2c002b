// The stream of one member's content, stored or inflated, checked against the central
// directory at its end, and the buffers it reads through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "launcher/base/error.h"
#include "launcher/platform/filesystem.h"
#include "launcher/provision/zip_entry.h"

namespace qm::provision {

struct EntryInflater;

/// The most memory an EntryStream holds besides itself: for a deflated member, its input buffer
/// and the inflater's state.
inline constexpr std::size_t kEntryStreamMemory = 160 * 1024;

/// The buffers a member stream reads and inflates through (kEntryStreamMemory), for streams
/// opened one after the other: a stream opened on them uses them until it is destroyed.
class EntryBuffers {
 public:
  EntryBuffers();
  EntryBuffers(EntryBuffers&&) noexcept;
  EntryBuffers& operator=(EntryBuffers&&) noexcept;
  ~EntryBuffers();

 private:
  friend class EntryStream;
  std::unique_ptr<EntryInflater> inflater_;
};

/// The decompressed content of one entry. At its end it checks the CRC-32 and the size against
/// the central directory. It reads through the file it was opened on, which must outlive it and
/// stay where it is.
class EntryStream {
 public:
  EntryStream(EntryStream&&) noexcept;
  EntryStream& operator=(EntryStream&&) noexcept;
  ~EntryStream();

  /// Reads up to `size` bytes into `data`; returns how many, 0 at the end of the entry. A
  /// mismatch of CRC-32 or size is reported in place of that end.
  Result<std::size_t> read(char* data, std::size_t size);

  /// A stream of `entry` read through `archive` (its member lying before `centralStart`, where
  /// the central directory begins), through `buffers` where given, which must outlive the
  /// stream, instead of its own. Fails for encrypted entries, compression methods other than
  /// stored and deflated, and a broken local header.
  static Result<EntryStream> open(const platform::File& archive, const ZipEntry& entry,
                                  std::uint64_t centralStart, EntryBuffers* buffers = nullptr);

 private:
  EntryStream(const platform::File& file, ZipEntry entry, std::uint64_t dataOffset);

  Result<std::size_t> readStored(char* data, std::size_t size);
  Result<std::size_t> readDeflated(char* data, std::size_t size);
  Error finish();
  Error streamError(std::string_view what) const;

  const platform::File* file_;
  ZipEntry entry_;
  std::uint64_t position_;
  std::uint64_t compressedLeft_;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool done_ = false;
  // The buffers of a deflated member: its own, or borrowed from EntryBuffers.
  std::unique_ptr<EntryInflater> ownInflater_;
  EntryInflater* inflater_ = nullptr;
};

}  // namespace qm::provision
