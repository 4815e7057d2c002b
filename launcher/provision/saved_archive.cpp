// Runtime archives saved by hand: the name a browser gives them, the names that are never taken
// for one, and the search for one whose copy has the manifest's digest.
#include "launcher/provision/saved_archive.h"

#include <array>
#include <vector>

#include "launcher/base/path.h"
#include "launcher/base/text.h"
#include "launcher/base/url.h"
#include "launcher/environment/install_layout.h"
#include "launcher/platform/digest.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"
#include "launcher/platform/user_folders.h"
#include "launcher/provision/entry_name.h"
#include "launcher/provision/unpack.h"

namespace qm::provision {

namespace {

// A name that both systems read as one plain file in the folder it is joined to.
bool isPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\') return false;
  }
  return isSafeEntryName(name, PathStyle::kWindows);
}

// How reading a saved file into the copy ended: what was copied, or what failed.
enum class CopyEnd { kCopied, kTooLarge, kUnreadable, kCopyFailed };
struct Copied {
  CopyEnd end;
  Error why;
  std::string digest{};
  std::uint64_t bytes = 0;
};

// Copies the open saved file into `copy` while hashing it, with the progress of the bytes read
// against `size`.
Copied copyWhileHashing(platform::File& saved, std::uint64_t size, TempArchive& copy,
                        ProgressLine& progress) {
  Result<platform::Sha256> sha = platform::Sha256::create();
  if (!sha) return {CopyEnd::kCopyFailed, sha.error()};
  if (Error e = copy.create()) {
    return {CopyEnd::kCopyFailed, Error::wrap(failedToCreateTempFile(), e)};
  }
  progress.startDownload();
  std::uint64_t bytes = 0;
  std::array<char, 1 << 16> buffer;
  for (;;) {
    Result<std::size_t> n = saved.read(buffer.data(), buffer.size());
    if (!n) return {CopyEnd::kUnreadable, n.error()};
    if (*n == 0) break;
    // A file that grows while it is read is held to the same bound as one that was large.
    if (bytes + *n > kSavedArchiveLimit) return {CopyEnd::kTooLarge, {}};
    if (Error e = copy.file().write(buffer.data(), *n)) return {CopyEnd::kCopyFailed, e};
    if (Error e = sha->update(buffer.data(), *n)) return {CopyEnd::kCopyFailed, e};
    bytes += *n;
    progress.download(bytes, size);
  }
  Result<platform::Sha256::Digest> d = sha->finish();
  if (!d) return {CopyEnd::kCopyFailed, d.error()};
  return {CopyEnd::kCopied, {}, lowerHex(d->data(), d->size()), bytes};
}

}  // namespace

std::optional<std::string> savedArchiveName(std::string_view url) {
  std::optional<Url> parsed = parseUrl(url);
  if (!parsed) return std::nullopt;
  std::string_view path = parsed->pathAndQuery;
  path = path.substr(0, path.find('?'));
  path = path.substr(path.rfind('/') + 1);
  std::optional<std::string> name = percentDecode(path);
  if (!name || !isPlainFileName(*name)) return std::nullopt;
  return name;
}

std::vector<std::string> savedArchiveFolders(const std::string& folder) {
  std::vector<std::string> folders = {dirName(folder, platform::pathStyle())};
  if (std::optional<std::string> downloads = platform::downloadsFolder()) {
    folders.push_back(std::move(*downloads));
  }
  return folders;
}

bool isLauncherOwnName(std::string_view name, const std::string& installDir) {
  const std::string key = platform::fileNameKey(name);
  for (std::string_view prefix : {".quillmoor", "qm-runtime-"}) {
    if (key.starts_with(platform::fileNameKey(prefix))) return true;
  }
  const PathStyle style = platform::pathStyle();
  const InstallLayout layout = InstallLayout::at(installDir, style);
  std::vector<std::string> own = {dirName(layout.serverScript, style),
                                  layout.dataFolder,
                                  layout.manifest,
                                  layout.envFile,
                                  layout.installLock,
                                  layout.runningRecord};
  for (const std::string& folder : layout.runtimeFolders) {
    own.push_back(folder);
    own.push_back(stagingFolderFor(folder));
  }
  const std::string path = platform::fileNameKey(joinPath({layout.root, name}, style));
  for (const std::string& p : own) {
    if (platform::fileNameKey(p) == path) return true;
  }
  return false;
}

SavedArchiveSearch findSavedArchive(std::string_view name, std::string_view sha256,
                                    const std::vector<std::string>& folders, TempArchive& copy,
                                    ProgressLine& progress) {
  SavedArchiveSearch search;
  for (const std::string& folder : folders) {
    std::string path = joinPath({folder, name}, platform::pathStyle());
    Result<platform::File> file = platform::File::openRegular(path);
    if (!file && file.error().kind() == ErrorKind::kNotExist) continue;
    Result<std::uint64_t> size = file ? file->size() : fail(file.error());
    PassedByReason reason = PassedByReason::kUnreadable;
    if (!size) {
      progress.print(notUsingUnreadableLine(path, size.error().message()));
    } else if (*size > kSavedArchiveLimit) {
      progress.print(notUsingTooLargeLine(path));
      reason = PassedByReason::kTooLarge;
    } else {
      progress.print(checkingLine(path));
      const Copied copied = copyWhileHashing(*file, *size, copy, progress);
      // The saved file is read once: what is unpacked is the copy.
      (void)file->close();
      if (copied.end == CopyEnd::kCopyFailed) {
        copy.discard();
        search.failed = Error::wrap(failedToCopy(path), copied.why);
        return search;
      }
      if (copied.end == CopyEnd::kCopied && checksumMatches(sha256, copied.digest)) {
        search.match = SavedArchive{std::move(path), copied.bytes};
        return search;
      }
      copy.discard();
      if (copied.end == CopyEnd::kTooLarge) {
        progress.print(notUsingTooLargeLine(path));
        reason = PassedByReason::kTooLarge;
      } else if (copied.end == CopyEnd::kUnreadable) {
        progress.print(notUsingUnreadableLine(path, copied.why.message()));
      } else {
        progress.print(notUsingDigestLine(path, copied.digest, sha256));
        reason = PassedByReason::kDigest;
      }
    }
    search.passedBy.push_back(PassedBy{std::move(path), reason});
  }
  return search;
}

}  // namespace qm::provision
