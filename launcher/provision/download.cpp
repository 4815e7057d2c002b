// The download of a runtime archive, from the first byte to the folder in place.
#include "launcher/provision/download.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher/base/path.h"
#include "launcher/base/text.h"
#include "launcher/base/url.h"
#include "launcher/platform/console.h"
#include "launcher/platform/digest.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"
#include "launcher/provision/download_messages.h"
#include "launcher/provision/patience.h"
#include "launcher/provision/progress.h"
#include "launcher/provision/saved_archive.h"
#include "launcher/provision/temp_archive.h"
#include "launcher/provision/unpack.h"

namespace qm::provision {

namespace {

// One runtime being provisioned: what the manifest names of it, and the patience and the
// progress line that its steps share.
struct RuntimeJob {
  const std::string& displayName;
  const std::string& folder;
  const std::string& url;
  const std::string& sha256;
  Patience& patience;
  ProgressLine& progress;
};

// How a download went: its error, the bytes fetched, and whether a failure was the network's
// or the server's (where an archive saved by hand is the way out) rather than this machine's.
struct Download {
  Error error;
  std::uint64_t bytes = 0;
  bool remoteFault = false;
};

// Tells the unpacking, unpacks and says the runtime is ready.
Error unpackArchive(const RuntimeJob& job, const platform::File& archive, std::uint64_t bytes) {
  job.progress.print(extractingLine(job.displayName, bytes));
  if (Error e = unpackStaged(
          archive, job.folder, job.patience,
          [&job](std::size_t done, std::size_t total) { job.progress.unpack(done, total); })) {
    return Error::wrap(failedToExtract(job.displayName), e);
  }
  job.progress.print(readyLine(job.displayName));
  return {};
}

// Fetches the job's URL into the temporary archive while hashing it.
Download fetchInto(const RuntimeJob& job, const net::Fetch& fetch, TempArchive& temp,
                   platform::Sha256& sha) {
  Download download;
  // The download's own verdict on the answer's head, for which it declines the body.
  Error declined;
  bool ownFault = false;
  std::optional<std::uint64_t> total;
  net::Handlers handlers;
  handlers.onHead = [&](const net::Response& response) -> Result<bool> {
    if (response.status != 200) {
      declined = Error::make(
          failedToDownloadStatus(job.displayName, response.status, response.statusText));
      download.remoteFault = true;
      return false;
    }
    if (Error e = temp.create()) {
      declined = Error::wrap(failedToCreateTempFile(), e);
      return false;
    }
    total = response.length;
    job.progress.startDownload();
    return true;
  };
  handlers.onBody = [&](const char* data, std::size_t size) -> Error {
    Error e = temp.file().write(data, size);
    if (!e) e = sha.update(data, size);
    ownFault = static_cast<bool>(e);
    if (e) return e;
    download.bytes += size;
    job.progress.download(download.bytes, total);
    return {};
  };
  if (Error e = fetch(net::Request{.url = job.url}, handlers)) {
    temp.discard();
    download.remoteFault = !ownFault;
    download.error = Error::wrap(failedToDownload(job.displayName), e);
  } else if (declined) {
    download.error = declined;
  } else if (!temp.created()) {
    download.remoteFault = true;
    download.error = Error::make(failedToDownloadNoAnswer(job.displayName));
  }
  return download;
}

// Downloads, checks and unpacks the job's archive.
Download downloadRuntime(const RuntimeJob& job, const net::Fetch& fetch) {
  job.progress.print(downloadingLines(job.displayName, job.url));
  TempArchive temp(job.displayName, job.patience);
  Result<platform::Sha256> sha = platform::Sha256::create();
  if (!sha) return {sha.error()};
  Download download = fetchInto(job, fetch, temp, *sha);
  if (download.error) return download;
  Result<platform::Sha256::Digest> digest = sha->finish();
  if (!digest) return {digest.error()};
  const std::string got = lowerHex(digest->data(), digest->size());
  if (!checksumMatches(job.sha256, got)) {
    return {Error::make(checksumMismatchMessage(job.displayName, job.sha256, got))};
  }
  download.error = unpackArchive(job, temp.file(), download.bytes);
  temp.discard();
  return download;
}

// The advice after a failed download: the files of the archive's name that were passed by,
// and, when the network or the server failed, how to save the archive by hand.
Error withSavedArchiveAdvice(const RuntimeJob& job, const Download& failed,
                             const std::optional<std::string>& name,
                             const std::vector<PassedBy>& passedBy) {
  std::vector<std::string> lines;
  for (const PassedBy& file : passedBy) lines.push_back(passedByAdvice(file));
  if (failed.remoteFault && name) {
    lines.push_back(saveByHandAdvice(redactUrl(job.url),
                                     escapeControls(dirName(job.folder, platform::pathStyle())),
                                     escapeControls(*name)));
  }
  if (lines.empty()) return failed.error;
  std::string advice = lines.front();
  for (std::size_t i = 1; i < lines.size(); ++i) advice += "\n" + lines[i];
  return failed.error.withAdvice(std::move(advice));
}

}  // namespace

Error downloadAndExtract(const std::string& displayName, const std::string& folder,
                         const std::string& url, const std::string& sha256,
                         const net::Fetch& fetch) {
  return downloadAndExtract(displayName, folder, url, sha256, fetch, savedArchiveFolders(folder));
}

Error downloadAndExtract(const std::string& displayName, const std::string& folder,
                         const std::string& url, const std::string& sha256, const net::Fetch& fetch,
                         const std::vector<std::string>& savedFolders) {
  // Every line goes through the progress line, which erases itself first; on a way out its
  // destructor erases it before the caller prints the error.
  provision::ProgressLine progress = provision::ProgressLine::forStandardOutput();
  auto say = [&progress](std::string_view text) { progress.print(text); };
  Patience patience(say);
  const RuntimeJob job{displayName, folder, url, sha256, patience, progress};
  std::optional<std::string> name = savedArchiveName(url);
  if (name && isLauncherOwnName(*name, dirName(folder, platform::pathStyle()))) name.reset();
  SavedArchiveSearch saved;
  if (name) {
    TempArchive copy(displayName, patience);
    saved = findSavedArchive(*name, sha256, savedFolders, copy, progress);
    if (saved.failed) return withSavedArchiveAdvice(job, {saved.failed}, name, saved.passedBy);
    if (saved.match) {
      say(usingSavedLine(displayName, saved.match->path));
      return unpackArchive(job, copy.file(), saved.match->size);
    }
  }
  const Download download = downloadRuntime(job, fetch);
  if (!download.error) return {};
  return withSavedArchiveAdvice(job, download, name, saved.passedBy);
}

}  // namespace qm::provision
