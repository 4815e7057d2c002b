// The inflater over ISA-L's igzip: its stream state, its verdicts in words.
#include "launcher/base/inflater.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>

namespace qm {

namespace {

// igzip counts in 32 bits.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

// Where a gzip header keeps its flags, and the flags the format leaves reserved: igzip lets
// them pass, zlib and the format refuse them.
constexpr std::size_t kGzipFlagsAt = 3;
constexpr unsigned char kGzipReservedFlags = 0xE0;

const char* verdict(int rc) {
  switch (rc) {
    case ISAL_INVALID_BLOCK:
      return "invalid block";
    case ISAL_INVALID_SYMBOL:
      return "invalid code";
    case ISAL_INVALID_LOOKBACK:
      return "distance too far back";
    case ISAL_INVALID_WRAPPER:
      return "not a gzip header";
    case ISAL_UNSUPPORTED_METHOD:
      return "compression method not deflate";
    case ISAL_INCORRECT_CHECKSUM:
      return "checksum mismatch";
    default:
      return "invalid stream";
  }
}

}  // namespace

Inflater::Inflater(InflateFormat format)
    // isal_inflate_init sets what the state needs: zeroing it all would cost more than the
    // inflating of a small member.
    : format_(format), state_(std::make_unique_for_overwrite<inflate_state>()) {
  isal_inflate_init(state_.get());
  reset();
}

Inflater::~Inflater() = default;

void Inflater::reset() {
  inflate_state& s = *state_;
  unsigned char* const next = s.next_in;
  const std::uint32_t left = s.avail_in;
  isal_inflate_reset(&s);
  s.next_in = next;
  s.avail_in = left;
  // ISAL_GZIP_NO_HDR: no wrapper, only the CRC-32 of the output kept.
  s.crc_flag = format_ == InflateFormat::kGzip ? ISAL_GZIP : ISAL_GZIP_NO_HDR;
  s.hist_bits = 0;
  headerSeen_ = 0;
  broken_ = nullptr;
}

void Inflater::setInput(const unsigned char* data, std::size_t size) {
  state_->next_in = const_cast<unsigned char*>(data);
  state_->avail_in = static_cast<std::uint32_t>(size);
}

std::size_t Inflater::inputLeft() const {
  const inflate_state& s = *state_;
  // Past the end of a bare stream, whole bytes igzip read ahead into its bit buffer still
  // belong to what follows.
  if (ended() && format_ == InflateFormat::kDeflate && s.read_in_length > 0) {
    return s.avail_in + static_cast<std::size_t>(s.read_in_length / 8);
  }
  return s.avail_in;
}

Result<std::size_t> Inflater::inflate(unsigned char* out, std::size_t size) {
  inflate_state& s = *state_;
  if (broken_ != nullptr) return fail(Error::make(broken_));
  if (ended()) return 0;
  size = std::min(size, kMaxPiece);
  const std::uint32_t before = s.avail_in;
  if (format_ == InflateFormat::kGzip && headerSeen_ <= kGzipFlagsAt &&
      kGzipFlagsAt - headerSeen_ < before &&
      (s.next_in[kGzipFlagsAt - headerSeen_] & kGzipReservedFlags) != 0) {
    broken_ = "reserved gzip header flags set";
    return fail(Error::make(broken_));
  }
  s.next_out = out;
  s.avail_out = static_cast<std::uint32_t>(size);
  const int rc = isal_inflate(&s);
  headerSeen_ += before - s.avail_in;
  if (rc != ISAL_DECOMP_OK) {
    broken_ = verdict(rc);
    return fail(Error::make(broken_));
  }
  return size - s.avail_out;
}

// igzip marks the end before it checks a gzip trailer.
bool Inflater::ended() const {
  return broken_ == nullptr && state_->block_state == ISAL_BLOCK_FINISH;
}

std::uint32_t Inflater::crc() const { return state_->crc; }

std::uint32_t crc32Of(std::uint32_t crc, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const std::size_t n = std::min(size, kMaxPiece);
    crc = crc32_gzip_refl(crc, p, n);
    p += n;
    size -= n;
  }
  return crc;
}

}  // namespace qm
