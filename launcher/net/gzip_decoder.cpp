// A streaming gzip decoder over zlib, for bodies the system's HTTP library leaves encoded.
#include "launcher/net/gzip_decoder.h"

#include <zlib.h>

#include <string>
#include <vector>

namespace qm::net {

struct GzipDecoder::State {
  z_stream z{};
  bool ready = false;
  bool ended = false;
  std::vector<char> out = std::vector<char>(64 * 1024);
  std::function<Error(const char*, std::size_t)> sink;
  ~State() {
    if (ready) inflateEnd(&z);
  }
};

namespace {

Error zlibError(const z_stream& z, int rc) {
  return Error::make(std::string("gzip: ") + (z.msg != nullptr ? z.msg : zError(rc)));
}

}  // namespace

GzipDecoder::GzipDecoder(std::function<Error(const char*, std::size_t)> sink)
    : state_(std::make_unique<State>()) {
  state_->sink = std::move(sink);
}

GzipDecoder::~GzipDecoder() = default;

Error GzipDecoder::feed(const char* data, std::size_t size) {
  State& s = *state_;
  if (!s.ready) {
    // 16 + MAX_WBITS: a gzip wrapper, not a zlib one.
    int rc = inflateInit2(&s.z, 16 + MAX_WBITS);
    if (rc != Z_OK) return zlibError(s.z, rc);
    s.ready = true;
  }
  s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  s.z.avail_in = static_cast<uInt>(size);
  while (s.z.avail_in > 0) {
    if (s.ended) {
      // Concatenated gzip members decode as one body.
      int rc = inflateReset(&s.z);
      if (rc != Z_OK) return zlibError(s.z, rc);
      s.ended = false;
    }
    s.z.next_out = reinterpret_cast<Bytef*>(s.out.data());
    s.z.avail_out = static_cast<uInt>(s.out.size());
    int rc = inflate(&s.z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return zlibError(s.z, rc);
    std::size_t produced = s.out.size() - s.z.avail_out;
    if (produced > 0) {
      if (Error e = s.sink(s.out.data(), produced)) return e;
    }
    if (rc == Z_STREAM_END) s.ended = true;
    if (rc == Z_BUF_ERROR && produced == 0) break;
  }
  return {};
}

Error GzipDecoder::finish() {
  State& s = *state_;
  if (!s.ready) return Error::make("gzip: the body is empty");
  // Drain what inflate still holds back for want of output space.
  while (!s.ended) {
    s.z.next_out = reinterpret_cast<Bytef*>(s.out.data());
    s.z.avail_out = static_cast<uInt>(s.out.size());
    int rc = inflate(&s.z, Z_FINISH);
    std::size_t produced = s.out.size() - s.z.avail_out;
    if (produced > 0) {
      if (Error e = s.sink(s.out.data(), produced)) return e;
    }
    if (rc == Z_STREAM_END) {
      s.ended = true;
    } else if (produced == 0) {
      return Error::make("gzip: the body ended before its end");
    }
  }
  return {};
}

}  // namespace qm::net
