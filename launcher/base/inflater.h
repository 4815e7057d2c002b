// A streaming inflater over ISA-L for bare deflate data (a zip member) and gzip members, with
// the CRC-32 of what it gives out; and the CRC-32 of bytes at hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "launcher/base/error.h"

struct inflate_state;

namespace qm {

/// What an Inflater reads.
enum class InflateFormat {
  /// Bare deflate data, as a zip member holds it.
  kDeflate,
  /// One gzip member: its header, its deflate data and a trailer whose CRC-32 and size are
  /// checked against what came out.
  kGzip,
};

/// Inflates one stream a piece of input at a time into buffers of any size. Its state is of a
/// fixed size (some 90 KiB, the history window included), whatever the stream holds.
class Inflater {
 public:
  explicit Inflater(InflateFormat format);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  /// Hands over the next input, once the last has been taken (inputLeft() is 0). The bytes must
  /// stay where they are until they are taken.
  void setInput(const unsigned char* data, std::size_t size);

  /// The bytes of the last input not taken yet; once the stream has ended, those that follow
  /// it.
  std::size_t inputLeft() const;

  /// Inflates into `out`, up to `size` bytes, and returns how many it wrote: 0 once the stream
  /// has ended, or when it needs more input. Fails on data that is not a valid stream of the
  /// format (an invalid block, a distance further back than the output, a gzip header or
  /// trailer that does not match), saying in a few words what is wrong ("invalid block"), and
  /// again on every later call.
  Result<std::size_t> inflate(unsigned char* out, std::size_t size);

  /// Whether the stream has ended: its final block read and all it holds given out (and for
  /// gzip, its trailer checked).
  bool ended() const;

  /// The CRC-32 of everything given out so far.
  std::uint32_t crc() const;

  /// Starts over on a new stream of the same format; the input left stays.
  void reset();

 private:
  InflateFormat format_;
  std::unique_ptr<inflate_state> state_;
  // How many bytes of the gzip header's first four (magic, method, flags) have been looked at.
  std::size_t headerSeen_ = 0;
  // The refusal once the stream has been found broken; it stands until reset().
  const char* broken_ = nullptr;
};

/// The CRC-32 used by zip and gzip of `size` bytes at `data`, going on from `crc` (0 for the
/// first bytes).
std::uint32_t crc32Of(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace qm
