// Zip archives for the tests: built in memory, broken on purpose where asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::testing {

/// One member for buildZip. The overrides write wrong values into the central directory (and
/// the local header), for archives that are broken on purpose.
struct TestEntry {
  std::string name{};
  std::string data{};
  bool deflate = false;
  /// Unix host, format version 2.0.
  std::uint16_t madeBy = 3 << 8 | 20;
  std::uint32_t externalAttributes = 0100644u << 16;
  std::uint16_t flags = 0;
  std::optional<std::uint16_t> method{};
  std::optional<std::uint32_t> crc{};
  std::optional<std::uint64_t> size{};
  /// Sizes and offset as ZIP64 extra fields, the header fields set to their maximum.
  bool zip64 = false;
  /// The compressed size recorded, in place of the data's.
  std::optional<std::uint64_t> compressedSize{};
  /// The local header's name, flags and compression method, where they differ from the central
  /// record's.
  std::optional<std::string> localName{};
  std::optional<std::uint16_t> localFlags{};
  std::optional<std::uint16_t> localMethod{};
  /// The local header's CRC-32 and sizes (for a ZIP64 member, those of its ZIP64 field), where
  /// they differ from the central record's.
  std::optional<std::uint32_t> localCrc{};
  std::optional<std::uint64_t> localCompressedSize{};
  std::optional<std::uint64_t> localSize{};
  /// A data descriptor after the data (with 64-bit sizes for a ZIP64 member), and the flag
  /// that announces it.
  bool descriptor = false;
  bool descriptorSignature = true;
  /// The descriptor's CRC-32 and sizes, where they differ from the central record's.
  std::optional<std::uint32_t> descriptorCrc{};
  std::optional<std::uint64_t> descriptorCompressedSize{};
  std::optional<std::uint64_t> descriptorSize{};
  /// Bytes after the member, its descriptor included, that no member covers.
  std::string after{};
  /// A local header and data with no central record: a member listed nowhere.
  bool unlisted = false;
  /// No local header and data of its own: the central record points at `offset` in the
  /// archive (not counting the prefix), where other members lie.
  std::optional<std::uint64_t> centralOnlyAt{};
};

/// Options for buildZip.
struct TestArchive {
  std::vector<TestEntry> entries{};
  /// Bytes in front of the archive; the stored offsets do not count them.
  std::string prefix{};
  std::string comment{};
  /// ZIP64 end records, the classic end record's fields set to their maximum.
  bool zip64End = false;
  /// The count of entries the end records give, in place of the true one.
  std::optional<std::uint64_t> count{};
  /// Beside ZIP64 end records, what the classic end record gives in place of its maximum: the
  /// count (in both of its count fields), the central directory's size and its offset.
  std::optional<std::uint16_t> classicCount{};
  std::optional<std::uint32_t> classicSize{};
  std::optional<std::uint32_t> classicOffset{};
  /// The disk numbers (this disk's and the central directory's) the classic end record gives,
  /// and those the ZIP64 end record gives.
  std::uint16_t classicDisk = 0;
  std::uint32_t zip64Disk = 0;
};

/// The bytes of a zip archive, written field by field after the format's description.
std::string buildZip(const TestArchive& archive);

/// A path of the build machine in this platform's form (Wine shows the Unix root as drive Z:).
std::string hostPath(std::string_view unixPath);

/// The folder of the archives made by real tools at build time, in this platform's path form.
std::string fixtureDir();

/// A fixture archive's path.
std::string fixturePath(std::string_view name);

}  // namespace qm::testing
