#include "launcher/provision/download.h"

#include <optional>

#include "launcher/base/path.h"
#include "launcher/base/text.h"
#include "launcher/base/url.h"
#include "launcher/platform/console.h"
#include "launcher/platform/digest.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"
#include "launcher/platform/http_fetch.h"
#include "launcher/provision/download_text.h"
#include "launcher/provision/progress.h"
#include "launcher/provision/unzip.h"

namespace qm {

namespace {

// Deletes the temporary archive on every way out once it exists.
class TempArchive {
 public:
  explicit TempArchive(std::string path) : path_(std::move(path)) {}
  ~TempArchive() { discard(); }
  TempArchive(const TempArchive&) = delete;
  TempArchive& operator=(const TempArchive&) = delete;

  Error create() {
    Result<platform::File> f = platform::File::createOwn(path_, 0666);
    if (!f) return f.error();
    file_ = std::move(*f);
    created_ = true;
    return {};
  }
  bool created() const { return created_; }
  platform::File& file() { return file_; }
  const std::string& path() const { return path_; }
  void discard() {
    file_.close();
    if (created_) platform::removeFile(path_);
    created_ = false;
  }

 private:
  std::string path_;
  platform::File file_;
  bool created_ = false;
};

// Unpacks into the staging folder and moves it into place; the staging folder is gone
// afterwards either way. Messages name paths under `folder`, as the user knows it.
Error unpackStaged(const std::string& archive, const std::string& folder,
                   provision::ProgressLine& progress) {
  const std::string staging = stagingFolderFor(folder);
  // What an interrupted start left must go first; what cannot go is named as it is.
  if (Error e = platform::removeAll(staging)) return e;
  Error e = provision::unzip(archive, staging, [&progress](std::size_t done, std::size_t total) {
    progress.unpack(done, total);
  });
  if (!e) e = platform::renamePath(staging, folder);
  if (e) {
    platform::removeAll(staging);
    return Error::make(replaceAll(e.message(), staging, folder), e.kind());
  }
  return {};
}

}  // namespace

Fetcher defaultFetcher() {
  return [](const std::string& url, const FetchHandlers& handlers) {
    return fetchUrl(
        url, FetchOptions{},
        [&handlers](int status, const std::string& text,
                    std::optional<std::uint64_t> length) -> Result<bool> {
          if (Error e = handlers.onResponse(status, text, length)) return fail(e);
          return true;
        },
        handlers.onData);
  };
}

std::string stagingFolderFor(const std::string& folder) { return folder + ".partial"; }

Error downloadAndExtract(const std::string& displayName, const std::string& folder,
                         const std::string& url, const std::string& sha256, const Fetcher& fetch) {
  // Text from outside (the URL, the server's reason phrase, the client's and the archive's
  // messages) reaches the console with its control characters escaped, so that it cannot move
  // the cursor or retitle the window; client messages may quote the URL, never its secrets.
  const std::string redacted = redactUrl(url);
  const std::string shownUrl = escapeControls(redacted);
  auto shown = [&](const Error& e) {
    return Error::make(escapeControls(replaceAll(e.message(), url, redacted)), e.kind());
  };
  // Every line goes through the progress line, which erases itself first; on a way out its
  // destructor erases it before the caller prints the error.
  provision::ProgressLine progress = provision::ProgressLine::forStandardOutput();
  auto say = [&progress](std::string_view text) { progress.print(text); };
  say(formatText("\nDownloading %s (this may take a while)...\n", {displayName}));
  say(formatText("  %s\n", {shownUrl}));

  TempArchive temp(
      joinPath({platform::tempDirectory(), "qm-runtime-" + sanitiseFilename(displayName) + ".zip"},
               platform::pathStyle()));
  Result<platform::Sha256> sha = platform::Sha256::create();
  if (!sha) return sha.error();
  std::optional<Error> own;  // An error of this function's own, raised inside the transfer.
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> total;

  FetchHandlers handlers;
  handlers.onResponse = [&](int status, const std::string& text,
                            std::optional<std::uint64_t> length) -> Error {
    if (status != 200) {
      own = Error::make(formatText("failed to download %s: HTTP %s %s",
                                   {displayName, std::to_string(status), escapeControls(text)}));
      return *own;
    }
    if (Error e = temp.create()) {
      own = Error::wrap("failed to create temp file: %w", e);
      return *own;
    }
    total = length;
    progress.startDownload();
    return {};
  };
  handlers.onData = [&](const char* data, std::size_t size) -> Error {
    if (Error e = temp.file().write(data, size)) return e;
    if (Error e = sha->update(data, size)) return e;
    bytes += size;
    progress.download(bytes, total);
    return {};
  };

  if (Error e = fetch(url, handlers)) {
    temp.discard();
    if (own) return shown(*own);
    return Error::wrap(formatText("failed to download %s: %w", {displayName}), shown(e));
  }
  if (!temp.created()) {
    return Error::make(formatText("failed to download %s: no answer", {displayName}));
  }
  temp.file().close();
  Result<platform::Sha256::Digest> digest = sha->finish();
  if (!digest) return digest.error();
  const std::string got = lowerHex(digest->data(), digest->size());
  if (!checksumMatches(sha256, got))
    return Error::make(checksumMismatchMessage(displayName, sha256, got));

  say(formatText("Extracting %s (%s MB)...\n",
                 {displayName, std::to_string(roundedMegabytes(bytes))}));
  Error unpacked = unpackStaged(temp.path(), folder, progress);
  temp.discard();
  if (unpacked) {
    return Error::wrap(formatText("failed to extract %s: %w", {displayName}), shown(unpacked));
  }
  say(formatText("%s ready.\n\n", {displayName}));
  return {};
}

}  // namespace qm
