// The reproducible zip writer: the same members give the same bytes, whoever writes them when.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/base/error.h"
#include "launcher/platform/filesystem.h"
#include "launcher/provision/entry_mode.h"

namespace qm::pack {

/// Hands a member's bytes on, piece by piece.
using ContentSink = std::function<Error(const char* data, std::size_t size)>;

/// One member to write: its name (a relative path with `/` separators, a folder's ending in
/// `/`), its kind and permission, and, for a file or a link, its content.
struct ZipMember {
  std::string name;
  provision::EntryMode mode;
  /// The content's size in bytes, as the source declares it; the content must give exactly
  /// this many. It decides, before the member is written, whether it needs ZIP64 fields.
  std::uint64_t size = 0;
  /// Writes the content into the sink it is given; absent for a folder.
  std::function<Error(const ContentSink&)> content{};
};

/// How the members are written.
struct ZipWriteOptions {
  /// The time every member carries, in seconds since 1970 (UTC): SOURCE_DATE_EPOCH where the
  /// build sets it. Zip's MS-DOS times run from 1980 to 2107 in steps of two seconds: earlier
  /// times are written as 1980-01-01 00:00:00, later ones as the last time it holds.
  std::uint64_t time = kDosEpoch;
  /// ZIP64 fields on every member and the ZIP64 end records, needed or not (tests write them
  /// so without members of 4 GiB).
  bool alwaysZip64 = false;

  /// 1980-01-01 00:00:00 UTC, the first time a zip archive can hold.
  static constexpr std::uint64_t kDosEpoch = 315532800;
};

/// What writeZip wrote.
struct ZipWritten {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

/// Writes `members` as a zip archive into `out` (open, empty, at its start), sorted by name
/// byte for byte: files deflated by zlib at level 6 (empty ones stored), folders
/// and links stored, each with its POSIX mode in the external attributes under a "made by
/// Unix" version, every time set to `options.time`, no extra fields besides ZIP64's, no
/// comment. Names that are not UTF-8-clean ASCII get the UTF-8 flag. Sizes and CRC-32 follow
/// each member's data in a data descriptor. ZIP64 fields are written where a size, an offset
/// or the count needs them. Two names alike, an empty name, and content that gives more or
/// fewer bytes than its declared size are errors.
///
/// `progress`, when given, is told the members written so far and their number, after each.
Result<ZipWritten> writeZip(platform::File& out, std::vector<ZipMember> members,
                            const ZipWriteOptions& options = {},
                            const std::function<void(std::size_t, std::size_t)>& progress = {});

/// The MS-DOS date (high 16 bits) and time (low 16 bits) of `seconds` since 1970 UTC, within
/// the range zip holds (see ZipWriteOptions::time).
std::uint32_t dosDateTime(std::uint64_t seconds);

}  // namespace qm::pack
