// Tests of the browser hand-off.
#include "launcher/server/browser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "launcher/base/text.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"
#include "launcher/platform/process.h"
#include "launcher/testing/saved_variable.h"
#include "launcher/testing/temp_dir.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

using qm::testing::SavedVariable;

void writeProgram(const std::string& path, std::string_view content) {
  Result<platform::File> file = platform::File::create(path, 0755);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_FALSE(file->write(content.data(), content.size()));
}

// Waits for the opener's record to appear with some text in it; starting a shell can take
// seconds on a loaded machine or under Wine.
std::string awaitRecord(const std::string& path) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(50ms)) {
    Result<std::string> text = platform::readFile(path);
    if (text && text->find('\n') != std::string::npos) return *text;
  }
  return "";
}

// Removes `path` once the opener's shell has let go of it: Windows removes no file that is still
// open, and the case's folder would stay behind in the temporary folder.
bool removedWithin(const std::string& path, std::chrono::seconds bound) {
  for (auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(50ms)) {
    if (!platform::removeAll(path)) return true;
  }
  return false;
}

TEST(OpenBrowserTest, StartsTheOpenerFoundAlongPathWithTheUrl) {
  SavedVariable path("PATH");
  qm::testing::TempDir dir;
  ASSERT_FALSE(platform::createDirectories(dir.join("bin"), 0755));
  const std::string record = dir.join("record.txt");
  // The opener of each platform and the arguments before the URL, written out here rather than
  // taken from the table the code reads.
  const bool windows = platform::searchUsesPathExt();
  const std::string opener = windows ? "cmd" : "xdg-open";
  const std::string before = windows ? "/c start " : "";
  // A recording stand-in for the opener, in the shell language of the platform.
  if (windows) {
    writeProgram(dir.join("bin/" + opener + ".bat"), "@echo %*> \"" + record + "\"\r\n");
  } else {
    writeProgram(dir.join("bin/" + opener), "#!/bin/sh\necho \"$@\" > '" + record + "'\n");
  }
  ASSERT_FALSE(platform::setEnv("PATH", dir.join("bin") + platform::pathListSeparator() +
                                            platform::getEnv("PATH").value_or("")));

  openBrowser("http://localhost:3000/app");

  EXPECT_EQ(std::string(trimSpace(awaitRecord(record))), before + "http://localhost:3000/app");
  EXPECT_TRUE(removedWithin(record, 30s) && removedWithin(dir.join("bin"), 30s));
}

}  // namespace
}  // namespace qm
