// Zip archives written by the tests, including broken ones, and the fixtures made by real tools.
#include "launcher/testing/zip_builder.h"

#include <zlib.h>

#include "launcher/base/path.h"
#include "launcher/platform/host.h"
#include "launcher/platform/process.h"
#include "launcher/testing/gzip.h"

namespace qm::testing {

namespace {

// Writes the low 16 bits, lowest byte first, as zip stores its numbers: 0x1234 becomes 34 12.
// Higher bits are dropped without notice, so 65537 is written as 1.
void put16(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void put32(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace

// Builds the members and the central directory side by side in two strings, then joins them behind
// the prefix and adds the end records. Overrides change only the recorded fields, never the data
// bytes, so a wrong size or CRC-32 leaves the data itself intact.
std::string buildZip(const TestArchive& archive) {
  std::string body;
  std::string central;
  std::uint64_t listed = 0;
  for (const TestEntry& e : archive.entries) {
    const std::string packed = e.deflate ? rawDeflateOf(e.data) : e.data;
    // An overriding method changes only the number recorded; `deflate` alone decides how the data
    // is packed.
    const std::uint16_t method = e.method.value_or(e.deflate ? 8 : 0);
    // The CRC-32 is that of the unpacked data, also for a deflated member.
    const std::uint32_t crc = e.crc.value_or(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
    const std::uint64_t size = e.size.value_or(e.data.size());
    const std::uint64_t packedSize = e.compressedSize.value_or(packed.size());
    // Must be read before the local header is appended: the size of `body` at this point is where
    // the member starts, prefix not counted.
    const std::uint64_t offset = e.centralOnlyAt.value_or(body.size());
    // Bit 3 of the flags announces a data descriptor.
    const std::uint16_t flags = e.flags | (e.descriptor ? 0x0008 : 0);
    // The field holds 24 bytes, three 64-bit numbers, with the uncompressed size first, whereas
    // the headers put the compressed size first. It is empty for a member without ZIP64.
    auto zip64Extra = [&](std::uint64_t uncompressed, std::uint64_t compressed) {
      std::string extra;
      if (e.zip64) {
        put16(extra, 0x0001);
        put16(extra, 24);
        put64(extra, uncompressed);
        put64(extra, compressed);
        put64(extra, offset);
      }
      return extra;
    };
    const std::string extra = zip64Extra(size, packedSize);
    // 0xFFFFFFFF in a 32-bit field sends the reader to the ZIP64 extra field for the real value.
    auto field32 = [&](std::uint64_t v) { return e.zip64 ? 0xFFFFFFFFu : v; };

    if (!e.centralOnlyAt) {
      const std::string localName = e.localName.value_or(e.name);
      // Local values fall back to the central ones, overrides included: setting `size` alone
      // changes both headers alike, and `localSize` makes them disagree.
      const std::uint64_t localPacked = e.localCompressedSize.value_or(packedSize);
      const std::uint64_t localSize = e.localSize.value_or(size);
      const std::string localExtra = zip64Extra(localSize, localPacked);
      put32(body, 0x04034b50);
      // The version needed to extract: 4.5 for ZIP64, otherwise 2.0.
      put16(body, e.zip64 ? 45 : 20);
      put16(body, e.localFlags.value_or(flags));
      put16(body, e.localMethod.value_or(method));
      put32(body, 0);  // time and date
      put32(body, e.localCrc.value_or(crc));
      put32(body, field32(localPacked));
      put32(body, field32(localSize));
      put16(body, localName.size());
      put16(body, localExtra.size());
      body += localName;
      body += localExtra;
      body += packed;
      if (e.descriptor) {
        if (e.descriptorSignature) put32(body, 0x08074b50);
        put32(body, e.descriptorCrc.value_or(crc));
        // Descriptor sizes take 8 bytes each for a ZIP64 member and 4 otherwise.
        auto putSize = e.zip64 ? put64 : put32;
        putSize(body, e.descriptorCompressedSize.value_or(packedSize));
        putSize(body, e.descriptorSize.value_or(size));
      }
      body += e.after;
    }
    // Skipped only now, so the member's bytes stay in the archive while the directory and the
    // count leave it out.
    if (e.unlisted) continue;
    ++listed;

    put32(central, 0x02014b50);
    put16(central, e.madeBy);
    put16(central, e.zip64 ? 45 : 20);
    put16(central, flags);
    put16(central, method);
    put32(central, 0);
    put32(central, crc);
    put32(central, field32(packedSize));
    put32(central, field32(size));
    put16(central, e.name.size());
    put16(central, extra.size());
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, e.externalAttributes);
    put32(central, field32(offset));
    central += e.name;
    central += extra;
  }
  // The directory follows the last member directly, so the length of `body` is its offset, again
  // without the prefix.
  const std::uint64_t centralOffset = body.size();
  const std::uint64_t count = archive.count.value_or(listed);
  std::string out = archive.prefix + body + central;
  if (archive.zip64End) {
    const std::uint64_t end64 = centralOffset + central.size();
    put32(out, 0x06064b50);
    // The length of the rest of this record: two 2-byte versions, two 4-byte disk numbers and four
    // 8-byte fields, 4 + 8 + 32 = 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, archive.zip64Disk);
    put32(out, archive.zip64Disk);
    put64(out, count);
    put64(out, count);
    put64(out, central.size());
    put64(out, centralOffset);
    // The locator, which lets a reader coming from the end of the file find the ZIP64 end record
    // at `end64`; the final 1 is the total number of disks.
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, end64);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, archive.classicDisk);
  put16(out, archive.classicDisk);
  // The classic overrides count only beside ZIP64 end records; without those the fields take the
  // computed values, cut to their width.
  const std::uint64_t classicCount =
      archive.zip64End ? archive.classicCount.value_or(0xFFFF) : count;
  put16(out, classicCount);
  put16(out, classicCount);
  put32(out, archive.zip64End ? archive.classicSize.value_or(0xFFFFFFFF) : central.size());
  put32(out, archive.zip64End ? archive.classicOffset.value_or(0xFFFFFFFF) : centralOffset);
  put16(out, archive.comment.size());
  out += archive.comment;
  return out;
}

std::string hostPath(std::string_view unixPath) {
  std::string path(unixPath);
  // Only absolute paths get the drive: "/tmp/a" becomes "Z:/tmp/a" before cleaning, and a relative
  // path stays relative.
  if (platform::pathStyle() == PathStyle::kWindows && path.starts_with('/')) path = "Z:" + path;
  return cleanPath(path, platform::pathStyle());
}

std::string fixtureDir() {
  // The environment variable, when set, wins over the folder compiled in.
  return hostPath(platform::getEnv("QM_ZIP_FIXTURES").value_or(QM_ZIP_FIXTURES_DIR));
}

std::string fixturePath(std::string_view name) {
  return joinPath({fixtureDir(), name}, platform::pathStyle());
}

}  // namespace qm::testing
