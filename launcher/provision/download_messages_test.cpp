// Tests of provisioning's words and the measures they speak in.
#include "launcher/provision/download_messages.h"

#include <gtest/gtest.h>

namespace qm::provision {
namespace {

TEST(RoundedMegabytesTest, RoundsHalvesToEven) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 0},       {400000, 0},  {499999, 0},    {500000, 0},
      {500001, 1},  {1500000, 2}, {2500000, 2},   {2500001, 3},
      {3500000, 4}, {999999, 1},  {31457280, 31}, {UINT64_MAX, 18446744073710}};
  for (auto [bytes, mb] : cases) EXPECT_EQ(roundedMegabytes(bytes), mb) << bytes;
}

TEST(ChecksumTest, IgnoresCaseButNothingElse) {
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_TRUE(checksumMatches(digest, digest));
  EXPECT_TRUE(
      checksumMatches("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", digest));
  EXPECT_FALSE(checksumMatches(digest + " ", digest));
  EXPECT_FALSE(checksumMatches(" " + digest, digest));
  EXPECT_FALSE(checksumMatches("", digest));
}

TEST(ChecksumTest, MismatchMessageSpansFiveLines) {
  EXPECT_EQ(checksumMismatchMessage("Node.js", "ABC ", "def"),
            "Node.js checksum mismatch\n  expected: ABC \n  got:      def\n\n"
            "The archive may be corrupted or tampered with");
}

}  // namespace
}  // namespace qm::provision
