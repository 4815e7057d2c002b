// The tool's downloads: one GET into an exclusive temporary file, hashed while written.
#include "launcher/pack/fetch.h"

#include <string>
#include <string_view>
#include <utility>

#include "launcher/base/text.h"
#include "launcher/base/url.h"
#include "launcher/pack/terminal_progress.h"
#include "launcher/platform/digest.h"
#include "launcher/platform/host.h"
#include "launcher/provision/temp_archive.h"

namespace qm::pack {

namespace {

// Downloads a URL into a new temporary file and hands it back as an object that owns the path.
// createTemporary writes that path straight into the DownloadedArchive, so whichever step fails
// next, the object's destructor removes the file. fetchInto then writes and hashes in one pass
// through the client's two handlers, so the file is never read again for its digest.
Result<platform::File> createTemporary(std::string& path) {
  return provision::createUniqueFile(
      platform::tempDirectory(),
      [](std::string_view unique) { return "qm-pack-" + std::string(unique) + ".zip"; }, path);
}

Error fetchInto(platform::File& file, const std::string& url, const net::Fetch& fetch,
                FileDigest& digest) {
  Result<platform::Sha256> sha = platform::Sha256::create();
  if (!sha) return sha.error();
  provision::ProgressLine progress = progressOnStandardError();
  std::optional<std::uint64_t> total;
  net::Handlers handlers;
  handlers.onHead = [&](const net::Response& response) -> Result<bool> {
    if (response.status != 200) {
      return fail(Error::make(
          formatText("HTTP %s %s", {std::to_string(response.status), response.statusText})));
    }
    total = response.length;
    progress.startDownload();
    return true;
  };
  handlers.onBody = [&](const char* data, std::size_t size) -> Error {
    // Written first, then hashed, then counted: digest.size grows only by bytes that passed both
    // steps.
    if (Error e = file.write(data, size)) return e;
    if (Error e = sha->update(data, size)) return e;
    digest.size += size;
    progress.download(digest.size, total);
    return {};
  };
  Error e = fetch(net::Request{.url = url}, handlers);
  // Erased before the error is looked at, so a failed download leaves no progress line either.
  progress.erase();
  if (e) return e;
  Result<platform::Sha256::Digest> d = sha->finish();
  if (!d) return d.error();
  digest.sha256 = lowerHex(d->data(), d->size());
  return {};
}

}  // namespace

// std::exchange leaves `other` with an empty path, so its destructor removes nothing.
DownloadedArchive::DownloadedArchive(DownloadedArchive&& other) noexcept
    : path_(std::exchange(other.path_, {})), digest_(other.digest_) {}

DownloadedArchive& DownloadedArchive::operator=(DownloadedArchive&& other) noexcept {
  // Without this test a self-assignment would delete the very file it is to keep.
  if (this != &other) {
    discard();
    path_ = std::exchange(other.path_, {});
    digest_ = other.digest_;
  }
  return *this;
}

DownloadedArchive::~DownloadedArchive() { discard(); }

void DownloadedArchive::discard() {
  // A temporary file that cannot be removed is the next download's to clear, as the launcher's.
  if (!path_.empty()) (void)platform::removeFile(path_);
  path_.clear();
}

Result<DownloadedArchive> downloadArchive(const std::string& url, const net::Fetch& fetch) {
  const std::string context = formatText("cannot download %s", {redactUrl(url)});
  DownloadedArchive out;
  // Declared after `out`, so on a failed return the file object is destroyed before discard()
  // removes the path.
  Result<platform::File> file = createTemporary(out.path_);
  if (!file) return fail(Error::wrap(context, file.error()));
  if (Error e = fetchInto(*file, url, fetch, out.digest_)) return fail(Error::wrap(context, e));
  // Closed explicitly because a failure here must fail the download, and because callers open the
  // file again by its path.
  if (Error e = file->close()) return fail(Error::wrap(context, e));
  return out;
}

}  // namespace qm::pack
