// Deflate and gzip encoding for the tests, by zlib.
#pragma once

#include <string>

namespace qm::testing {

/// `data` gzip-encoded in one member, as a server would send it.
std::string gzipOf(const std::string& data);

/// `data` as bare deflate data, as a zip member holds it, at zlib's compression `level` and
/// with its `strategy` (Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY, Z_RLE...).
std::string rawDeflateOf(const std::string& data, int level = 6, int strategy = 0);

}  // namespace qm::testing
