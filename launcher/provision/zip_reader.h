// The zip reader: the entries of an archive, and a stream of each one's content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/base/error.h"
#include "launcher/platform/filesystem.h"
#include "launcher/provision/zip_entry.h"
#include "launcher/provision/zip_entry_stream.h"

namespace qm::provision {

/// An open zip archive with its central directory read.
class ZipReader {
 public:
  /// Opens the archive at `path` and reads its central directory, ZIP64 records included. Data
  /// in front of the archive (a self-extractor stub) is allowed.
  ///
  /// Refuses an archive that declares more than `limits` allows, and one that could unpack to
  /// more than it holds: each member (local header, name, extra field, data and any data
  /// descriptor) must lie before the central directory, apart from every other member, and its
  /// local header must carry the central directory's name, byte for byte, its compression
  /// method and its data descriptor flag, and without a data descriptor its CRC-32 and sizes.
  /// Also refuses what other readers would read differently: bytes after the first member that
  /// no member holds, and data in front of it that begins with a local header; a data descriptor
  /// that gives another CRC-32 or size than the central directory, a stored member's without its
  /// signature, or one inside a stored member's data that a streaming reader would end it at; a
  /// ZIP64 end record that a field of the classic end record below its maximum contradicts; and an
  /// end record whose comment holds the signature of an end record, a ZIP64 end record or a ZIP64
  /// locator.
  static Result<ZipReader> open(const std::string& path, const ZipLimits& limits = {});

  /// Like open(path), reading through `file`, an archive already open for reading.
  static Result<ZipReader> open(platform::File file, const ZipLimits& limits = {});

  /// The entries in central-directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  /// A content stream for `entry`, which must be one of entries(), reading through the reader's
  /// own file. Fails for encrypted entries, compression methods other than stored and deflated,
  /// and a broken local header.
  Result<EntryStream> openEntry(const ZipEntry& entry) const;

  /// Like openEntry(entry), reading through `archive`, a handle of its own on the same archive
  /// (from duplicateHandle()), so that threads holding one each can read entries side by side;
  /// and through `buffers` where given, which must outlive the stream, instead of its own.
  Result<EntryStream> openEntry(const ZipEntry& entry, const platform::File& archive,
                                EntryBuffers* buffers = nullptr) const;

  /// Another handle on the very file the reader has open, never a new open of its name.
  Result<platform::File> duplicateHandle() const { return file_.duplicate(); }

  /// The archive's path, for messages.
  const std::string& path() const { return file_.path(); }

 private:
  platform::File file_;
  std::uint64_t fileSize_ = 0;
  /// Where the central directory starts; members lie before it.
  std::uint64_t centralStart_ = 0;
  std::vector<ZipEntry> entries_;
};

}  // namespace qm::provision
