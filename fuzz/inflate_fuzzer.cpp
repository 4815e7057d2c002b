// Inflates each input with the product's inflater and with zlib, the independent reference:
// both must give the same bytes, the same CRC-32, the same verdict (ended, corrupt or cut short)
// and leave the same bytes after the stream's end.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/base/inflater.h"

namespace {

// Deflate data can grow a thousandfold: both stop at this much output.
constexpr std::size_t kMaxOutput = 1 << 20;

// Zero bytes enough to complete any gzip header (whose extra field alone takes up to 64 KiB)
// or trailer that a stream ends inside.
constexpr std::size_t kPadding = 70'000;

enum class Verdict { kEnded, kCorrupt, kUnfinished };

const char* name(Verdict v) {
  switch (v) {
    case Verdict::kEnded:
      return "ended";
    case Verdict::kCorrupt:
      return "corrupt";
    case Verdict::kUnfinished:
      return "unfinished";
  }
  return "?";
}

struct Outcome {
  Verdict verdict = Verdict::kUnfinished;
  std::string out;
  std::uint32_t crc = 0;
  // The input left after the stream's end, or (zlib's) after the point of a refusal.
  std::size_t after = 0;
  // zlib's reason for a refusal.
  std::string reason;
};

// zlib refuses a Huffman code that leaves codes unassigned; igzip decodes it up to the first
// unassigned code it meets. Only a second decode of every block could tell such a code in time.
bool incompleteCode(const Outcome& zlib) {
  return zlib.verdict == Verdict::kCorrupt &&
         (zlib.reason == "invalid code lengths set" ||
          zlib.reason == "invalid literal/lengths set" || zlib.reason == "invalid distances set");
}

// The whole input at once, the output through a buffer of `chunk` bytes.
Outcome withZlib(qm::InflateFormat format, const unsigned char* data, std::size_t size,
                 std::size_t chunk) {
  Outcome o;
  z_stream z{};
  if (inflateInit2(&z, format == qm::InflateFormat::kGzip ? 16 + MAX_WBITS : -MAX_WBITS) != Z_OK) {
    std::abort();
  }
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  std::string buffer(chunk, '\0');
  while (o.out.size() < kMaxOutput) {
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = static_cast<uInt>(chunk);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t n = chunk - z.avail_out;
    o.out.append(buffer.data(), n);
    if (rc == Z_STREAM_END) {
      o.verdict = Verdict::kEnded;
      o.after = z.avail_in;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      o.verdict = Verdict::kCorrupt;
      o.after = z.avail_in;
      if (z.msg != nullptr) o.reason = z.msg;
      break;
    }
    if (n == 0) break;
  }
  o.crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(o.out.data()), static_cast<uInt>(o.out.size())));
  (void)inflateEnd(&z);
  return o;
}

// The input in pieces of `piece` bytes, the output through a buffer of `chunk` bytes.
Outcome withInflater(qm::InflateFormat format, const unsigned char* data, std::size_t size,
                     std::size_t piece, std::size_t chunk) {
  Outcome o;
  qm::Inflater inflater(format);
  std::string buffer(chunk, '\0');
  std::size_t fed = 0;
  while (o.out.size() < kMaxOutput) {
    if (inflater.inputLeft() == 0 && fed < size) {
      const std::size_t n = std::min(piece, size - fed);
      inflater.setInput(data + fed, n);
      fed += n;
    }
    const std::size_t before = inflater.inputLeft();
    qm::Result<std::size_t> n =
        inflater.inflate(reinterpret_cast<unsigned char*>(buffer.data()), chunk);
    if (!n) {
      o.verdict = Verdict::kCorrupt;
      break;
    }
    o.out.append(buffer.data(), *n);
    if (inflater.ended()) {
      o.verdict = Verdict::kEnded;
      o.after = inflater.inputLeft() + (size - fed);
      break;
    }
    if (*n == 0 && inflater.inputLeft() == 0 && fed == size) break;
    // Neither input taken nor output given: it would go on for ever.
    if (*n == 0 && before > 0 && inflater.inputLeft() == before) std::abort();
  }
  o.crc = inflater.crc();
  return o;
}

[[noreturn]] void differ(const char* what, const Outcome& ours, const Outcome& zlib) {
  std::fprintf(stderr,
               "inflater and zlib differ in %s: ours %s, %zu bytes, crc %08x, %zu after; "
               "zlib %s, %zu bytes, crc %08x, %zu after\n",
               what, name(ours.verdict), ours.out.size(), ours.crc, ours.after, name(zlib.verdict),
               zlib.out.size(), zlib.crc, zlib.after);
  std::abort();
}

}  // namespace

// The first byte chooses the format and the sizes of the input pieces and the output buffer;
// the rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned mode = data[0];
  const auto format = (mode & 1) != 0 ? qm::InflateFormat::kGzip : qm::InflateFormat::kDeflate;
  static constexpr std::size_t kPieces[] = {1, 3, 17, 4096, 65536, 1 << 20};
  static constexpr std::size_t kChunks[] = {1, 7, 300, 65536};
  const std::size_t piece = kPieces[(mode >> 1) % 6];
  const std::size_t chunk = kChunks[(mode >> 4) % 4];
  const unsigned char* stream = data + 1;
  const std::size_t length = size - 1;

  const Outcome zlib = withZlib(format, stream, length, chunk);
  const Outcome ours = withInflater(format, stream, length, piece, chunk);
  if (incompleteCode(zlib)) {
    // All that can be held to is what both gave out before zlib refused, and, where ours
    // ended, the CRC-32 of what it gave out.
    const std::size_t common = std::min(ours.out.size(), zlib.out.size());
    if (ours.out.compare(0, common, zlib.out, 0, common) != 0) differ("the bytes", ours, zlib);
    const auto crc = static_cast<std::uint32_t>(crc32(
        0, reinterpret_cast<const Bytef*>(ours.out.data()), static_cast<uInt>(ours.out.size())));
    if (ours.verdict == Verdict::kEnded && ours.crc != crc) {
      differ("the CRC-32 of its own bytes", ours, zlib);
    }
    return 0;
  }
  // Where both stopped at the output bound, neither has a verdict yet.
  const bool bounded = zlib.out.size() >= kMaxOutput && ours.out.size() >= kMaxOutput;
  // Corrupt and cut short must be told apart alike, except where the input ends before the
  // point at which one of the two checks what it has: zlib refuses a wrong gzip header field
  // or trailer CRC-32 as soon as it is in, igzip once the whole header or trailer is; igzip
  // refuses an empty or incomplete Huffman code at once, zlib where a missing code turns up.
  // The one that said cut short must then refuse the same stream followed by zero bytes.
  bool differs = !bounded && ours.verdict != zlib.verdict;
  if (differs && ours.verdict != Verdict::kEnded && zlib.verdict != Verdict::kEnded) {
    std::string padded(reinterpret_cast<const char*>(stream), length);
    padded.append(kPadding, '\0');
    const auto* more = reinterpret_cast<const unsigned char*>(padded.data());
    const Outcome later = ours.verdict == Verdict::kUnfinished
                              ? withInflater(format, more, padded.size(), piece, chunk)
                              : withZlib(format, more, padded.size(), chunk);
    differs = later.verdict != Verdict::kCorrupt;
  }
  if (differs) {
    differ("the verdict", ours, zlib);
  }
  if (ours.verdict == Verdict::kEnded && !bounded) {
    if (ours.out != zlib.out) differ("the bytes", ours, zlib);
    if (ours.crc != zlib.crc) differ("the CRC-32", ours, zlib);
    if (ours.after != zlib.after) differ("the bytes after the end", ours, zlib);
  } else {
    // Short of an end, each may hold back some output: what both gave out must agree.
    const std::size_t common = std::min(ours.out.size(), zlib.out.size());
    if (ours.out.compare(0, common, zlib.out, 0, common) != 0) differ("the bytes", ours, zlib);
  }
  return 0;
}
