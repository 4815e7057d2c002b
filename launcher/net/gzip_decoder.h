// A streaming decoder for gzip-encoded bodies, over the inflater, for a round trip that hands the
// body over as the server encoded it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "launcher/base/error.h"

namespace qm::net {

/// Decodes a gzip-encoded body as it arrives. What a body decodes to is bounded by what came
/// of it: at most 1000 times the encoded bytes fed so far plus 1 MiB. Deflate reaches about
/// 1032 to 1 on long runs of one byte; a body of data compressed already, such as a zip
/// archive, never comes near the bound.
class GzipDecoder {
 public:
  /// Decoded bytes go to `sink`, in pieces of a fixed-size buffer.
  explicit GzipDecoder(std::function<Error(const char*, std::size_t)> sink);
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  /// Decodes the next piece of the encoded body. Fails once the body decodes past its bound,
  /// after the bytes up to the bound have gone to the sink.
  Error feed(const char* data, std::size_t size);

  /// Fails when the encoded body ended before its last member was complete.
  Error finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qm::net
