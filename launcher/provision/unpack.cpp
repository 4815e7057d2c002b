// Unpacking an archive into a folder, on several threads, with what must happen in order done in
// order; and into a staging folder that is moved into place.
#include "launcher/provision/unpack.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "launcher/base/path.h"
#include "launcher/base/text.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"
#include "launcher/provision/entry_name.h"
#include "launcher/provision/unpack_pool.h"
#include "launcher/provision/zip_reader.h"

namespace qm::provision {

namespace {

using unpacking::BufferSets;
using unpacking::Failure;
using unpacking::kBufferSets;
using unpacking::kNoEntry;
using unpacking::Pool;
using unpacking::Reporter;
using unpacking::targetOf;

// Refuses a name that would land outside the destination, before anything is written.
Error checkNames(const std::vector<ZipEntry>& entries, const std::string& dest, PathStyle style) {
  for (const ZipEntry& entry : entries) {
    std::optional<std::string> contained = containedPath(dest, entry.name, style);
    if (!contained || !isSafeEntryName(entry.name, style)) {
      return Error::aboutPath("illegal file path: ", joinPath({dest, entry.name}, style), "");
    }
  }
  return {};
}

// Makes folders inside the destination, each once: a folder made or found is remembered with
// its parents, so the files that follow cost no status call for it.
class Folders {
 public:
  Folders(std::string dest, PathStyle style) : style_(style) { made_.insert(std::move(dest)); }

  /// Whether `path` was made or found here.
  bool contains(const std::string& path) const { return made_.contains(path); }

  Error make(const std::string& path) {
    if (made_.contains(path)) return {};
    if (Error e = platform::createDirectories(path, 0755)) return e;
    for (std::string p = path; made_.insert(p).second; p = dirName(p, style_)) {
    }
    return {};
  }

 private:
  PathStyle style_;
  std::unordered_set<std::string> made_;
};

// The files met so far among the entries, for telling whether a folder still to be made is one
// of them or lies below one. Names that differ in letter case only are one file on Windows and on
// macOS, and the file system's notion of letter case is wider than ASCII's. A hash that two names
// happen to share only costs the later one its place among the threads.
class EarlierFiles {
 public:
  EarlierFiles(const Folders& folders, PathStyle style) : folders_(folders), style_(style) {}

  /// Adds the file `path`; false when it was met before.
  bool add(const std::string& path) { return files_.insert(key(path)).second; }

  /// Whether `folder` or a folder above it is a file met so far. Only the folders still to be
  /// made can be: a file where a made folder is fails whenever it comes.
  bool holds(const std::string& folder) const {
    for (std::string p = folder; !folders_.contains(p);) {
      if (files_.contains(key(p))) return true;
      std::string up = dirName(p, style_);
      if (up == p) break;
      p = std::move(up);
    }
    return false;
  }

 private:
  static std::size_t key(const std::string& path) {
    return std::hash<std::string>{}(platform::fileNameKey(path));
  }

  const Folders& folders_;
  PathStyle style_;
  std::unordered_set<std::size_t> files_;
};

// The unpacking of an archive whose names have passed, into a destination that exists.
class Unpacker {
 public:
  Unpacker(const ZipReader& reader, std::string dest, PathStyle style,
           const UnzipProgress& progress)
      : reader_(reader),
        dest_(std::move(dest)),
        style_(style),
        folders_(dest_, style),
        reporter_(progress, reader.entries().size()) {}

  Error run() {
    Plan work = plan();
    reporter_.report(done_);
    const unsigned threads = std::max(platform::unpackThreads(), 1u);
    BufferSets sets(std::min<std::size_t>(threads, kBufferSets));
    if (!work.parallel.empty()) {
      Pool pool(reader_, dest_, style_, std::move(work.parallel), failure_);
      if (Error e = pool.run(threads, sets, done_, reporter_)) return e;
      done_ += pool.written();
    }
    if (!work.ordered.empty() && work.ordered.front() < failure_.index()) {
      if (Error e = writeInOrder(work.ordered, sets)) return e;
    }
    if (failure_.index() != kNoEntry) return failure_.error();
    reporter_.report(reader_.entries().size());
    return {};
  }

 private:
  // Entry indices in central-directory order: those the threads write in any order, and those
  // that wait until they are done and then go in entry order.
  struct Plan {
    std::vector<std::size_t> parallel;
    std::vector<std::size_t> ordered;
  };

  // Makes the folders and parts the files. An entry whose outcome depends on a file that an
  // earlier entry writes waits: a repeated name (the last one wins), and a folder entry or a file
  // whose path or a folder above it is an earlier file's path (made before that file, the folder
  // would make the file fail instead).
  Plan plan() {
    Plan out;
    EarlierFiles files(folders_, style_);
    const std::vector<ZipEntry>& entries = reader_.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string target = targetOf(entries[i], dest_, style_);
      if (entries[i].mode.isDirectory()) {
        if (files.holds(target)) {
          out.ordered.push_back(i);
        } else {
          // A folder that could not be made shows up as the error of the first file inside it.
          (void)folders_.make(target);
          ++done_;
        }
        continue;
      }
      const std::string parent = dirName(target, style_);
      const bool afterFile = files.holds(parent);
      const bool fresh = files.add(target);
      if (afterFile || !fresh) {
        out.ordered.push_back(i);
      } else if (Error e = folders_.make(parent)) {
        failure_.record(i, std::move(e));
        break;
      } else {
        out.parallel.push_back(i);
      }
    }
    return out;
  }

  // Writes the entries that waited for the threads, in entry order, up to the first that fails.
  Error writeInOrder(const std::vector<std::size_t>& ordered, BufferSets& sets) {
    Result<platform::File> handle = reader_.duplicateHandle();
    if (!handle) return handle.error();
    for (std::size_t index : ordered) {
      if (index > failure_.index()) break;
      const ZipEntry& entry = reader_.entries()[index];
      const std::string target = targetOf(entry, dest_, style_);
      if (entry.mode.isDirectory()) {
        // As in plan(): the first file inside a folder that could not be made reports it.
        (void)folders_.make(target);
      } else {
        Error e = folders_.make(dirName(target, style_));
        if (!e) e = extractFile(reader_, *handle, entry, target, sets);
        if (e) {
          failure_.record(index, std::move(e));
          break;
        }
      }
      reporter_.report(++done_);
    }
    return {};
  }

  const ZipReader& reader_;
  const std::string dest_;
  const PathStyle style_;
  Folders folders_;
  Reporter reporter_;
  Failure failure_;
  // The entries written or made so far.
  std::size_t done_ = 0;
};

Error unpack(Result<ZipReader> reader, const std::string& destination,
             const UnzipProgress& progress) {
  if (!reader) return reader.error();
  const PathStyle style = platform::pathStyle();
  std::string dest = cleanPath(destination, style);
  if (Error e = checkNames(reader->entries(), dest, style)) return e;
  if (Error e = platform::createDirectories(destination, 0755)) return e;
  return Unpacker(*reader, std::move(dest), style, progress).run();
}

}  // namespace

Error unzip(const std::string& archive, const std::string& destination,
            const UnzipProgress& progress) {
  return unpack(ZipReader::open(archive), destination, progress);
}

Error unzip(const platform::File& archive, const std::string& destination,
            const UnzipProgress& progress) {
  Result<platform::File> own = archive.duplicate();
  if (!own) return own.error();
  return unpack(ZipReader::open(std::move(*own)), destination, progress);
}

std::string stagingFolderFor(const std::string& folder) { return folder + ".partial"; }

Error unpackStaged(const platform::File& archive, const std::string& folder, Patience& patience,
                   const UnzipProgress& progress) {
  const std::string staging = stagingFolderFor(folder);
  auto removeStaging = [&staging] { return platform::removeAll(staging); };
  // An interrupted start leaves a folder there, and only a folder: anything else is not the
  // launcher's to remove.
  if (!platform::isDirectory(staging) && !platform::statPath(staging)) {
    return Error::make(formatText(
        "%s is in the way: it is not a folder this launcher made; move it elsewhere, then start "
        "again",
        {staging}));
  }
  // What an interrupted start left must go first; what cannot go is named as it is.
  if (Error e = patience.run(removeStaging)) return e;
  Error e = unzip(archive, staging, progress);
  // The unpacking's messages name paths under `folder`, as the user knows it; the rename's
  // names both folders as they are.
  if (e) e = e.withPathMoved(staging, folder);
  if (!e) e = patience.run([&] { return platform::renamePath(staging, folder); });
  if (e) {
    // The first error is the one to tell; what stays of the staging folder goes first at the
    // next attempt.
    (void)patience.run(removeStaging);
    return e;
  }
  return {};
}

}  // namespace qm::provision
