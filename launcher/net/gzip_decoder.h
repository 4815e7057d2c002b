// A streaming decoder for gzip-encoded bodies, over the inflater, for a round trip that hands the
// body over as the server encoded it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "launcher/base/error.h"

namespace qm::net {

/// Decodes a gzip-encoded body as it arrives, for HTTP clients that cannot do it themselves.
class GzipDecoder {
 public:
  /// Decoded bytes go to `sink`, in pieces of a fixed-size buffer.
  explicit GzipDecoder(std::function<Error(const char*, std::size_t)> sink);
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  /// Decodes the next piece of the encoded body.
  Error feed(const char* data, std::size_t size);

  /// Fails when the encoded body ended before its last member was complete.
  Error finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qm::net
