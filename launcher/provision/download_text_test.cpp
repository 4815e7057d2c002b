// Tests of the download's names and texts.
#include "launcher/provision/download_text.h"

#include <gtest/gtest.h>

namespace qm::provision {
namespace {

TEST(SanitiseFilenameTest, DropsDotsSpacesAndSlashes) {
  EXPECT_EQ(sanitiseFilename("Node.js"), "Nodejs");
  EXPECT_EQ(sanitiseFilename("Python"), "Python");
  EXPECT_EQ(sanitiseFilename(" a.b/c\\d e "), "abcde");
  // The separators and full stops of a climbing path all go, so what is left cannot lead to
  // another folder.
  EXPECT_EQ(sanitiseFilename("../..\\x"), "x");
}

TEST(TempArchiveNameTest, IsRecognisedForItsRuntimeOnly) {
  const std::string made = tempArchiveName("Node.js", "0123456789abcdef");
  EXPECT_EQ(made, "qm-runtime-Nodejs-0123456789abcdef.zip");
  // The accepted names are the 16-digit form and the form with no unique part. The refused ones
  // differ from them in one respect: another runtime, capital digits, 15 or 17 digits, "_" for
  // "-", a "g" among the digits, or text missing or added at an end.
  const std::pair<const char*, bool> cases[] = {
      {"qm-runtime-Nodejs-0123456789abcdef.zip", true},
      {"qm-runtime-Nodejs.zip", true},
      {"qm-runtime-Python-0123456789abcdef.zip", false},
      {"qm-runtime-Nodejs-0123456789ABCDEF.zip", false},
      {"qm-runtime-Nodejs-0123456789abcde.zip", false},
      {"qm-runtime-Nodejs-0123456789abcdef0.zip", false},
      {"qm-runtime-Nodejs_0123456789abcdef.zip", false},
      {"qm-runtime-Nodejs-0123456789abcdeg.zip", false},
      {"qm-runtime-Nodejs.zip.part", false},
      {"qm-runtime-Nodejs", false},
      {"x-qm-runtime-Nodejs.zip", false},
  };
  // The display name is passed with its full stop, so a match depends on isTempArchiveName()
  // sanitising it just as tempArchiveName() did.
  for (auto [name, matches] : cases) EXPECT_EQ(isTempArchiveName(name, "Node.js"), matches) << name;
  EXPECT_TRUE(isTempArchiveName(tempArchiveName("Python", "fedcba9876543210"), "Python"));
}

TEST(RoundedMegabytesTest, RoundsHalvesToEven) {
  // Pairs of bytes and expected megabytes. 500000 stays at 0 and 2500000 at 2 because those are
  // even, while one byte more tips each upwards. UINT64_MAX leaves a remainder of 551615, above
  // half, so it rounds up without wrapping.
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
  // An empty expected checksum must fail instead of counting as "nothing to check".
  EXPECT_FALSE(checksumMatches("", digest));
}

TEST(ChecksumTest, MismatchMessageSpansFiveLines) {
  // The space after "ABC" must survive into the report, since it can be the very reason for the
  // mismatch. The blank line counts as one of the five.
  EXPECT_EQ(checksumMismatchMessage("Node.js", "ABC ", "def"),
            "Node.js checksum mismatch\n  expected: ABC \n  got:      def\n\n"
            "The archive may be corrupted or tampered with");
}

}  // namespace
}  // namespace qm::provision
