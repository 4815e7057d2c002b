// A streaming gzip decoder over the inflater, for bodies the system's HTTP library leaves
// encoded.
#include "launcher/net/gzip_decoder.h"

#include <string>
#include <vector>

#include "launcher/base/inflater.h"

namespace qm::net {

struct GzipDecoder::State {
  Inflater inflater{InflateFormat::kGzip};
  bool fed = false;
  std::vector<unsigned char> out = std::vector<unsigned char>(64 * 1024);
  std::function<Error(const char*, std::size_t)> sink;

  // Inflates what the inflater holds, passing the output on, until it needs more input.
  Error drain() {
    for (;;) {
      if (inflater.ended()) {
        if (inflater.inputLeft() == 0) return {};
        // Concatenated gzip members decode as one body.
        inflater.reset();
      }
      const std::size_t before = inflater.inputLeft();
      Result<std::size_t> n = inflater.inflate(out.data(), out.size());
      if (!n) return Error::make("gzip: " + n.error().message());
      if (*n > 0) {
        if (Error e = sink(reinterpret_cast<const char*>(out.data()), *n)) return e;
      } else if (!inflater.ended()) {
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
