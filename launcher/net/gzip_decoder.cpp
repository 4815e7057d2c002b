// A streaming gzip decoder over the inflater, for bodies the system's HTTP library leaves
// encoded.
#include "launcher/net/gzip_decoder.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "launcher/base/inflater.h"

namespace qm::net {

namespace {

constexpr std::uint64_t kMaxRatio = 1000;
constexpr std::uint64_t kAllowance = 1024 * 1024;

}  // namespace

struct GzipDecoder::State {
  Inflater inflater{InflateFormat::kGzip};
  bool fed = false;
  std::uint64_t received = 0;
  std::uint64_t decoded = 0;
  std::vector<unsigned char> out = std::vector<unsigned char>(64 * 1024);
  std::function<Error(const char*, std::size_t)> sink;

  std::uint64_t bound() const {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    if (received > (kMax - kAllowance) / kMaxRatio) return kMax;
    return received * kMaxRatio + kAllowance;
  }

  // Inflates what the inflater holds, passing the output on up to the bound, until it needs
  // more input.
  Error drain() {
    for (;;) {
      if (inflater.ended()) {
        if (inflater.inputLeft() == 0) return {};
        // Concatenated gzip members decode as one body.
        inflater.reset();
      }
      const std::size_t before = inflater.inputLeft();
      // One byte more than the bound allows tells whether the body goes past it.
      const std::uint64_t allowed = bound() - decoded;
      const std::size_t room =
          allowed >= out.size() ? out.size() : static_cast<std::size_t>(allowed) + 1;
      Result<std::size_t> n = inflater.inflate(out.data(), room);
      if (!n) return Error::wrap("gzip", n.error());
      const bool over = *n > allowed;
      const std::size_t passed = over ? static_cast<std::size_t>(allowed) : *n;
      if (passed > 0) {
        decoded += passed;
        if (Error e = sink(reinterpret_cast<const char*>(out.data()), passed)) return e;
      }
      if (over) {
        return Error::make(
            "gzip: the body decodes to more than 1000 times its encoded size "
            "plus 1 MiB");
      }
      if (*n == 0 && !inflater.ended()) {
        if (inflater.inputLeft() == 0) return {};
        if (inflater.inputLeft() == before) return Error::make("gzip: corrupt data (no progress)");
      }
    }
  }
};

GzipDecoder::GzipDecoder(std::function<Error(const char*, std::size_t)> sink)
    : state_(std::make_unique<State>()) {
  state_->sink = std::move(sink);
}

GzipDecoder::~GzipDecoder() = default;

Error GzipDecoder::feed(const char* data, std::size_t size) {
  State& s = *state_;
  s.fed = true;
  s.received += size;
  s.inflater.setInput(reinterpret_cast<const unsigned char*>(data), size);
  return s.drain();
}

Error GzipDecoder::finish() {
  State& s = *state_;
  if (!s.fed) return Error::make("gzip: the body is empty");
  if (Error e = s.drain()) return e;
  if (!s.inflater.ended()) return Error::make("gzip: the body ended before its end");
  return {};
}

}  // namespace qm::net
