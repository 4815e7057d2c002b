// The repack: members of the runtime's folder streamed from the launcher's reader into the
// reproducible writer, then read back before the archive takes its name.
#include "launcher/pack/repack.h"

#include <utility>
#include <vector>

#include "launcher/base/text.h"
#include "launcher/pack/terminal_progress.h"
#include "launcher/provision/zip_reader.h"

namespace qm::pack {

namespace {

// Turns a runtime's archive into one with the runtime's folder at its root. repackRuntime picks
// the folder from the names, writeArchive streams the members into a working file, and that file
// is checked and digested before it is renamed. Members carry closures that read from the open
// source archive, so the reader has to outlive the write.
constexpr std::size_t kCopyPiece = 64 * 1024;

// The new archive under its working name, removed unless it was moved into place.
class PartialFile {
 public:
  explicit PartialFile(std::string path) : path_(std::move(path)) {}
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    // A working file that cannot be removed is left for the user: nothing else is harmed.
    if (!path_.empty()) (void)platform::removeFile(path_);
  }
  const std::string& path() const { return path_; }
  // An empty path tells the destructor that there is nothing to remove.
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

// Reads pieces of at most 64 KiB until a read gives zero bytes. An error from the sink ends the
// copy at once and is returned as it is.
Error copyEntry(const provision::ZipReader& reader, const provision::ZipEntry& entry,
                const ContentSink& sink) {
  Result<provision::EntryStream> stream = reader.openEntry(entry);
  if (!stream) return stream.error();
  std::vector<char> buffer(kCopyPiece);
  for (;;) {
    Result<std::size_t> n = stream->read(buffer.data(), buffer.size());
    if (!n) return n.error();
    if (*n == 0) return {};
    if (Error e = sink(buffer.data(), *n)) return e;
  }
}

// The members under `prefix`, renamed to lie at the root; the folder itself is left out.
std::vector<ZipMember> membersUnder(const provision::ZipReader& reader, const std::string& prefix) {
  std::vector<ZipMember> members;
  for (const provision::ZipEntry& e : reader.entries()) {
    // The size test drops the folder's own entry, whose new name would be empty, which writeZip
    // refuses. With the prefix "a/", "a/" is skipped and "a/node.exe" becomes "node.exe".
    if (!e.name.starts_with(prefix) || e.name.size() == prefix.size()) continue;
    ZipMember m;
    m.name = e.name.substr(prefix.size());
    m.mode = e.mode;
    if (m.mode.kind == provision::EntryKind::kSpecial) m.mode.kind = provision::EntryKind::kFile;
    if (m.mode.isDirectory()) {
      m.mode.kind = provision::EntryKind::kDirectory;
      if (!m.name.ends_with('/')) m.name += '/';
    } else {
      m.size = e.uncompressedSize;
      // The entry is copied into the closure but the reader is only referred to; nothing is read
      // until writeZip asks for the content.
      m.content = [&reader, e](const ContentSink& sink) { return copyEntry(reader, e, sink); };
    }
    members.push_back(std::move(m));
  }
  return members;
}

Error writeArchive(const provision::ZipReader& reader, const std::string& prefix,
                   const std::string& path, const ZipWriteOptions& options) {
  Result<platform::File> file = platform::File::create(path, 0644);
  if (!file) return file.error();
  provision::ProgressLine line = progressOnStandardError();
  Result<ZipWritten> written =
      writeZip(*file, membersUnder(reader, prefix), options,
               [&line](std::size_t done, std::size_t total) { line.unpack(done, total); });
  // Erased before the result is looked at, so success and failure both leave the terminal line
  // clear.
  line.erase();
  if (!written) return Error::wrap(formatText("cannot write %s", {path}), written.error());
  // An error that shows only on closing still fails the repack before the archive is checked.
  return file->close();
}

Error moveIntoPlace(PartialFile& partial, const std::string& out) {
  if (Error e = platform::removeFile(out); e && e.kind() != ErrorKind::kNotExist) return e;
  if (Error e = platform::renamePath(partial.path(), out)) return e;
  partial.keep();
  return {};
}

}  // namespace

Result<Repacked> repackRuntime(const std::string& source, const std::string& out,
                               std::optional<Runtime> wanted, const ZipWriteOptions& options) {
  Result<provision::ZipReader> reader = provision::ZipReader::open(source);
  if (!reader) return fail(reader.error());
  std::vector<ListedName> names;
  for (const provision::ZipEntry& e : reader->entries()) {
    names.push_back({e.name, e.mode.isDirectory()});
  }
  Result<RuntimeRoot> root = findRuntimeRoot(names, wanted, source);
  if (!root) return fail(root.error());
  // Stands before the write so that each later failing return removes the working file.
  PartialFile partial(out + ".partial");
  if (Error e = writeArchive(*reader, root->prefix, partial.path(), options)) return fail(e);
  // Checks for the runtime that was found, which matters when the caller named none.
  Result<CheckedArchive> checked = checkRuntimeArchive(partial.path(), root->runtime);
  if (!checked) {
    return fail(Error::wrap("the new archive does not read back as the launcher needs it",
                            checked.error()));
  }
  // Taken from the working file, whose bytes the rename then puts at `out`.
  Result<FileDigest> digest = digestFile(partial.path());
  if (!digest) return fail(digest.error());
  if (Error e = moveIntoPlace(partial, out)) return fail(e);
  return Repacked{.digest = *digest, .archive = *checked};
}

}  // namespace qm::pack
