// The checks of a runtime archive, by the reader the launcher unpacks it with.
#include "launcher/pack/archive_check.h"

#include <vector>

#include "launcher/base/path.h"
#include "launcher/base/text.h"
#include "launcher/platform/digest.h"
#include "launcher/provision/zip_reader.h"

namespace qm::pack {

namespace {

// Checks a runtime archive with the launcher's own zip reader and computes SHA-256 digests of
// files. checkRuntimeArchive goes over the entries twice: once over the names alone, to refuse
// paths that leave the folder and to find the runtime's root, then over the contents. The
// digestFile overloads are independent of that check, so a caller that wants both asks for both.
constexpr std::size_t kReadPiece = 64 * 1024;
constexpr unsigned kOwnerExecute = 0100;

// Whether the unpacking would put `name` inside the runtime's folder in either path style.
bool landsInside(const std::string& name) {
  // Both styles must agree, because a backslash is an ordinary character in a POSIX file name but
  // a separator on Windows: a name harmless in one style can climb out of the folder in the other.
  for (PathStyle style : {PathStyle::kPosix, PathStyle::kWindows}) {
    const std::string folder = style == PathStyle::kPosix ? "/r/node" : "C:\\r\\node";
    if (!containedPath(folder, name, style)) return false;
  }
  return true;
}

// Takes the lowest three bits each round and puts the digit in front, so 0644 collects 4, 4, 6 and
// comes out as "0644". The do-while gives zero a digit too: "00".
std::string octal(unsigned mode) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + (mode & 7)));
    mode >>= 3;
  } while (mode != 0);
  digits.insert(digits.begin(), '0');
  return digits;
}

// The bytes are dropped; reading on until a read returns zero is what lets the stream report a
// fault anywhere in the member.
Error readToEnd(const provision::ZipReader& reader, const provision::ZipEntry& entry) {
  Result<provision::EntryStream> stream = reader.openEntry(entry);
  if (!stream) return stream.error();
  std::vector<char> buffer(kReadPiece);
  for (;;) {
    Result<std::size_t> n = stream->read(buffer.data(), buffer.size());
    if (!n) return n.error();
    if (*n == 0) return {};
  }
}

}  // namespace

Result<FileDigest> digestFile(const platform::File& file) {
  Result<platform::Sha256> sha = platform::Sha256::create();
  if (!sha) return fail(sha.error());
  std::vector<char> buffer(kReadPiece);
  FileDigest out;
  for (;;) {
    // The running size doubles as the next read offset, so a short read is harmless: the next one
    // starts where it ended.
    Result<std::size_t> n = file.readAt(out.size, buffer.data(), buffer.size());
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (Error e = sha->update(buffer.data(), *n)) return fail(e);
    out.size += *n;
  }
  Result<platform::Sha256::Digest> digest = sha->finish();
  if (!digest) return fail(digest.error());
  out.sha256 = lowerHex(digest->data(), digest->size());
  return out;
}

Result<FileDigest> digestFile(const std::string& path) {
  Result<platform::File> file = platform::File::openRegular(path);
  if (!file) return fail(file.error());
  return digestFile(*file);
}

Result<CheckedArchive> checkRuntimeArchive(const std::string& path, std::optional<Runtime> wanted) {
  Result<provision::ZipReader> reader = provision::ZipReader::open(path);
  if (!reader) return fail(reader.error());
  CheckedArchive out;
  std::vector<ListedName> names;
  for (const provision::ZipEntry& e : reader->entries()) {
    if (!landsInside(e.name)) {
      return fail(
          Error::make(formatText("%s: the launcher refuses the member %s, which would land "
                                 "outside the runtime's folder",
                                 {path, e.name})));
    }
    names.push_back({e.name, e.mode.isDirectory()});
    // Strictly longer, so the first of several equally long names is kept.
    if (e.name.size() > out.longestName.size()) out.longestName = e.name;
  }
  Result<RuntimeRoot> root = findRuntimeRoot(names, wanted, path);
  if (!root) return fail(root.error());
  if (!root->prefix.empty()) {
    return fail(Error::make(formatText(
        "%s holds %s in the folder %s, not at its root: the launcher unpacks an archive as it "
        "is and would not find it (repack it with quillmoor-pack runtime)",
        {path, root->executable, root->prefix})));
  }
  for (const provision::ZipEntry& e : reader->entries()) {
    // Applies only to an executable under bin/; one elsewhere in the archive passes whatever its
    // mode. 0644 & 0100 is 0 and is refused, 0755 & 0100 is not.
    if (e.name == root->executable && e.name.starts_with("bin/") &&
        (e.mode.permission & kOwnerExecute) == 0) {
      return fail(Error::make(formatText("%s: %s is not executable in the archive (mode %s)",
                                         {path, e.name, octal(e.mode.permission)})));
    }
    if (e.mode.isDirectory()) continue;
    if (Error err = readToEnd(*reader, e)) return fail(Error::wrap(path, err));
  }
  out.entries = reader->entries().size();
  out.root = *root;
  return out;
}

}  // namespace qm::pack
