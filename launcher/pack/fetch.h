// Downloads for the tool: an archive at a URL into a temporary file of its own, through the
// launcher's HTTP client.
#pragma once

#include <string>

#include "launcher/base/error.h"
#include "launcher/net/client.h"
#include "launcher/pack/archive_check.h"
#include "launcher/platform/filesystem.h"

namespace qm::pack {

/// A downloaded archive in the user's temporary folder, removed when the object goes away.
class DownloadedArchive {
 public:
  DownloadedArchive() = default;
  DownloadedArchive(DownloadedArchive&& other) noexcept;
  DownloadedArchive& operator=(DownloadedArchive&& other) noexcept;
  ~DownloadedArchive();

  const std::string& path() const { return path_; }
  /// The SHA-256 and size of the bytes written, hashed as they came.
  const FileDigest& digest() const { return digest_; }

 private:
  friend Result<DownloadedArchive> downloadArchive(const std::string&, const net::Fetch&);
  void discard();
  std::string path_;
  FileDigest digest_;
};

/// GETs `url` through `fetch` (net::get: proxies, the system's settings and certificates as the
/// launcher uses them) into a new file of this user's alone in the temporary folder, hashing it
/// on the way. Anything but status 200 fails with "HTTP <code> <status text>". On a terminal,
/// standard error shows a progress line while the body arrives, erased at the end. The file is
/// gone on every way out of a failure. Errors read "cannot download <url>: " and why, the URL
/// without its credentials.
Result<DownloadedArchive> downloadArchive(const std::string& url, const net::Fetch& fetch);

}  // namespace qm::pack
