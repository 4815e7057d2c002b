// Deflate and gzip encoding for the tests, by zlib.
#include "launcher/testing/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace qm::testing {

namespace {

std::string deflateOf(const std::string& data, int windowBits, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy), Z_OK);
  // The bound, with 32 bytes to spare, leaves room for the whole stream, so one deflate() call
  // with Z_FINISH reaches Z_STREAM_END and no output loop is needed. The resize below cuts the
  // buffer to what was written.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  (void)deflateEnd(&z);
  return out;
}

}  // namespace

std::string gzipOf(const std::string& data) {
  // Adding 16 to the window bits (16 + 15 = 31) makes zlib write a gzip header and trailer.
  return deflateOf(data, 16 + MAX_WBITS, 6, Z_DEFAULT_STRATEGY);
}

std::string rawDeflateOf(const std::string& data, int level, int strategy) {
  // Negative window bits leave out both header and checksum.
  return deflateOf(data, -MAX_WBITS, level, strategy);
}

}  // namespace qm::testing
