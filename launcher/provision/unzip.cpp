#include "launcher/provision/unzip.h"

#include <memory>

#include "launcher/base/path.h"
#include "launcher/base/text.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"
#include "launcher/provision/entry_name.h"
#include "launcher/provision/zip_reader.h"

namespace qm::provision {

namespace {

constexpr std::size_t kCopyBuffer = 64 * 1024;

Error copyEntry(EntryStream& stream, platform::File& out) {
  auto buffer = std::make_unique<char[]>(kCopyBuffer);
  for (;;) {
    Result<std::size_t> n = stream.read(buffer.get(), kCopyBuffer);
    if (!n) return n.error();
    if (*n == 0) return {};
    if (Error e = out.write(buffer.get(), *n)) return e;
  }
}

Error extractFile(const ZipReader& reader, const ZipEntry& entry, const std::string& target,
                  PathStyle style) {
  if (Error e = platform::createDirectories(dirName(target, style), 0755)) return e;
  Result<platform::File> out = platform::File::create(target, entry.mode.permission);
  if (!out) return out.error();
  Result<EntryStream> stream = reader.openEntry(entry);
  if (!stream) return stream.error();
  Error copied = copyEntry(*stream, *out);
  out->close();
  return copied;
}

}  // namespace

Error unzip(const std::string& archive, const std::string& destination,
            const UnzipProgress& progress) {
  Result<ZipReader> reader = ZipReader::open(archive);
  if (!reader) return reader.error();
  if (Error e = platform::createDirectories(destination, 0755)) return e;
  const PathStyle style = platform::pathStyle();
  const std::string dest = cleanPath(destination, style);
  const std::size_t total = reader->entries().size();
  std::size_t done = 0;
  for (const ZipEntry& entry : reader->entries()) {
    std::optional<std::string> contained = containedPath(dest, entry.name, style);
    if (!contained || !isSafeEntryName(entry.name, style)) {
      return Error::make(
          formatText("illegal file path: %s", {joinPath({dest, entry.name}, style)}));
    }
    const std::string& target = *contained;
    if (entry.mode.isDirectory()) {
      // A folder that could not be made shows up as the error of the first file inside it.
      platform::createDirectories(target, 0755);
    } else if (Error e = extractFile(*reader, entry, target, style)) {
      return e;
    }
    if (progress) progress(++done, total);
  }
  return {};
}

}  // namespace qm::provision
