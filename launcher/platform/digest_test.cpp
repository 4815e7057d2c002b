// Tests of the SHA-256 service against known digests.
#include "launcher/platform/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "launcher/base/text.h"

namespace qm::platform {
namespace {

// The piece size must not be 0, or the loop would never advance on non-empty data.
std::string sha256Hex(const std::string& data, std::size_t pieceSize) {
  Result<Sha256> sha = Sha256::create();
  EXPECT_TRUE(sha);
  for (std::size_t i = 0; i < data.size(); i += pieceSize) {
    // An Error is true on failure, so false means the piece was taken; the last one may be
    // shorter, 576 bytes for 1000000 in pieces of 4096.
    EXPECT_FALSE(sha->update(data.data() + i, std::min(pieceSize, data.size() - i)));
  }
  Result<Sha256::Digest> digest = sha->finish();
  EXPECT_TRUE(digest);
  return lowerHex(digest->data(), digest->size());
}

TEST(Sha256Test, MatchesKnownDigests) {
  // Empty data skips the loop, so this digest comes from finish() without any update().
  EXPECT_EQ(sha256Hex("", 1), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc", 1),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256Hex(std::string(1000000, 'a'), 4096),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Test, PieceSizeDoesNotMatter) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data.push_back(static_cast<char>(i * 31));
  EXPECT_EQ(sha256Hex(data, 1), sha256Hex(data, data.size()));
  // Pieces of 63 bytes drift against SHA-256's 64-byte blocks, so updates end at varying places
  // inside a block.
  EXPECT_EQ(sha256Hex(data, 63), sha256Hex(data, 65536));
}

}  // namespace
}  // namespace qm::platform
