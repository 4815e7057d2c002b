#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "launcher/base/path.h"
#include "launcher/base/text.h"
#include "launcher/platform/filesystem.h"
#include "launcher/provision/unpack.h"

namespace {

// A scratch folder of this process: the archive, and the folder it is unpacked into.
const std::string& scratch() {
  static const std::string dir = [] {
    std::string d = qm::platform::tempDirectory() + "/qm-zip-fuzz-" + std::to_string(getpid());
    // A folder of an earlier process with this number; createDirectories says if it stays.
    (void)qm::platform::removeAll(d);
    if (qm::platform::createDirectories(d + "/out", 0755)) std::abort();
    // libFuzzer ends a bounded run through exit(); after a crash the folder stays as it was.
    std::atexit([] { (void)qm::platform::removeAll(scratch()); });
    return d;
  }();
  return dir;
}

}  // namespace

// Unpacks the input as an archive; afterwards nothing may exist beside the destination, and the
// error, escaped for the console, holds nothing more to escape.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = scratch();
  const std::string archive = dir + "/in.zip";
  const std::string out = dir + "/out";
  {
    qm::Result<qm::platform::File> f = qm::platform::File::create(archive, 0644);
    if (!f || f->write(data, size)) std::abort();
  }
  // An archive's error reaches the console escaped: nothing in it is left to escape.
  if (qm::Error e = qm::provision::unzip(archive, out + "/dest")) {
    const std::string shown = qm::escapeControls(e.message());
    if (qm::escapeControls(shown) != shown) std::abort();
  }
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    if (entry.path().filename() != "dest") std::abort();
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename();
    if (name != "in.zip" && name != "out") std::abort();
  }
  // Unpacked files may be read-only; make them removable first.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    std::error_code ignored;
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  // Whatever cannot go only joins the next input's destination.
  (void)qm::platform::removeAll(out + "/dest");
  return 0;
}
