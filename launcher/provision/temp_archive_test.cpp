// Tests of the temporary archive's names.
#include "launcher/provision/temp_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace qm::provision {
namespace {

TEST(SanitiseFilenameTest, DropsDotsSpacesAndSlashes) {
  EXPECT_EQ(sanitiseFilename("Node.js"), "Nodejs");
  EXPECT_EQ(sanitiseFilename("Python"), "Python");
  EXPECT_EQ(sanitiseFilename(" a.b/c\\d e "), "abcde");
  // With full stops and both kinds of slash gone, a display name cannot lead out of the temporary
  // folder.
  EXPECT_EQ(sanitiseFilename("../..\\x"), "x");
}

TEST(TempArchiveNameTest, IsRecognisedForItsRuntimeOnly) {
  const std::string made = tempArchiveName("Node.js", "0123456789abcdef");
  EXPECT_EQ(made, "qm-runtime-Nodejs-0123456789abcdef.zip");
  // TempArchive::create() tries to remove files whose names match, so a match that is too wide
  // would reach files of others. The part between stem and ".zip" is either empty or exactly 17
  // characters, a hyphen and 16 digits: 15 or 17 digits, capitals, "g" and an underscore are all
  // refused.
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
  for (auto [name, matches] : cases) EXPECT_EQ(isTempArchiveName(name, "Node.js"), matches) << name;
  EXPECT_TRUE(isTempArchiveName(tempArchiveName("Python", "fedcba9876543210"), "Python"));
}

}  // namespace
}  // namespace qm::provision
