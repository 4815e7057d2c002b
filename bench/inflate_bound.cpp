// The inflater's own bound: every member of each archive given inflates and has its CRC-32
// taken in one thread, from memory into a fixed buffer that is thrown away, once with the
// product's inflater (ISA-L) and once with zlib. Prints the seconds of each, the best of three.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "launcher/base/inflater.h"
#include "launcher/platform/filesystem.h"
#include "launcher/provision/zip_reader.h"

namespace {

constexpr std::size_t kOutput = 64 * 1024;

struct Member {
  const unsigned char* data;
  std::size_t size;
  bool deflated;
  std::uint32_t crc;
};

using Inflate = bool (*)(const Member&, unsigned char* out);

bool withInflater(const Member& m, unsigned char* out) {
  if (!m.deflated) return qm::crc32Of(0, m.data, m.size) == m.crc;
  qm::Inflater inflater(qm::InflateFormat::kDeflate);
  inflater.setInput(m.data, m.size);
  while (!inflater.ended()) {
    qm::Result<std::size_t> n = inflater.inflate(out, kOutput);
    if (!n || (*n == 0 && !inflater.ended())) return false;
  }
  return inflater.crc() == m.crc;
}

bool withZlib(const Member& m, unsigned char* out) {
  uLong crc = crc32(0, nullptr, 0);
  if (!m.deflated) return crc32(crc, m.data, static_cast<uInt>(m.size)) == m.crc;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  z.next_in = const_cast<unsigned char*>(m.data);
  z.avail_in = static_cast<uInt>(m.size);
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = out;
    z.avail_out = kOutput;
    rc = inflate(&z, Z_NO_FLUSH);
    crc = crc32(crc, out, static_cast<uInt>(kOutput - z.avail_out));
  }
  (void)inflateEnd(&z);
  return rc == Z_STREAM_END && crc == m.crc;
}

double best(const std::vector<Member>& members, Inflate inflate) {
  std::vector<unsigned char> out(kOutput);
  double seconds = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (const Member& m : members) {
      if (!inflate(m, out.data())) return -1;
    }
    seconds = std::min(
        seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return seconds;
}

// The whole archive in memory, and where each member's data lies in it.
bool load(const std::string& path, std::vector<unsigned char>& bytes,
          std::vector<Member>& members) {
  qm::Result<qm::provision::ZipReader> reader = qm::provision::ZipReader::open(path);
  qm::Result<qm::platform::File> file = qm::platform::File::openRead(path);
  if (!reader || !file) return false;
  qm::Result<std::uint64_t> size = file->size();
  if (!size) return false;
  bytes.resize(static_cast<std::size_t>(*size));
  for (std::size_t at = 0; at < bytes.size();) {
    qm::Result<std::size_t> n = file->readAt(at, bytes.data() + at, bytes.size() - at);
    if (!n || *n == 0) return false;
    at += *n;
  }
  for (const qm::provision::ZipEntry& e : reader->entries()) {
    const unsigned char* h = bytes.data() + e.localHeaderOffset;
    // The name and extra field lengths at the end of the 30-byte local header.
    const std::size_t skip = 30 + (h[26] | h[27] << 8) + (h[28] | h[29] << 8);
    members.push_back(
        {h + skip, static_cast<std::size_t>(e.compressedSize), e.method == 8, e.crc32});
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: inflate_bound ARCHIVE...\n", stderr);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    std::vector<unsigned char> bytes;
    std::vector<Member> members;
    if (!load(argv[i], bytes, members)) {
      std::fprintf(stderr, "inflate_bound: cannot read %s\n", argv[i]);
      return 1;
    }
    const double isal = best(members, withInflater);
    const double zlib = best(members, withZlib);
    if (isal < 0 || zlib < 0) {
      std::fprintf(stderr, "inflate_bound: a member of %s does not inflate to its CRC-32\n",
                   argv[i]);
      return 1;
    }
    std::printf("%s: %zu members, ISA-L %.3f s, zlib %.3f s (%.2f)\n", argv[i], members.size(),
                isal, zlib, isal / zlib);
  }
  return 0;
}
