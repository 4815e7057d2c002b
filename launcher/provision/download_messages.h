// The words of provisioning a runtime: the lines of downloading, checking and unpacking, its
// errors, and the advice about archives saved by hand, each made from the facts it tells; with
// the two measures they speak in, megabytes and the checksum's comparison.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::provision {

/// `bytes` in whole decimal megabytes (10^6 bytes), rounded to nearest with exact halves going
/// to the even number.
std::uint64_t roundedMegabytes(std::uint64_t bytes);

/// Whether a computed lowercase hexadecimal `digest` equals `expected`, letter case ignored and
/// nothing trimmed.
bool checksumMatches(std::string_view expected, std::string_view digest);

/// The two lines that open the download of `displayName` from `url`, shown without its secrets
/// and with its control characters escaped.
std::string downloadingLines(std::string_view displayName, std::string_view url);

/// The line that opens the unpacking of `displayName`, an archive of `bytes` bytes.
std::string extractingLine(std::string_view displayName, std::uint64_t bytes);

/// The line after `displayName` is in place, with the blank line after it.
std::string readyLine(std::string_view displayName);

/// The line that says the saved archive at `path` is used for `displayName`.
std::string usingSavedLine(std::string_view displayName, std::string_view path);

/// The context of every failure of the download of `displayName`.
std::string failedToDownload(std::string_view displayName);

/// A download of `displayName` whose server answered with another status than 200.
std::string failedToDownloadStatus(std::string_view displayName, int status,
                                   std::string_view statusText);

/// A download of `displayName` whose server never answered with a head.
std::string failedToDownloadNoAnswer(std::string_view displayName);

/// The context of a failure to unpack `displayName` into place.
std::string failedToExtract(std::string_view displayName);

/// The context of a failure to create the temporary archive.
std::string failedToCreateTempFile();

/// The context of a failure to copy the saved archive at `path`.
std::string failedToCopy(std::string_view path);

/// The five-line report of a digest that differs from the expected one (no line end at the end).
std::string checksumMismatchMessage(std::string_view displayName, std::string_view expected,
                                    std::string_view digest);

/// The line that opens the reading of the saved archive at `path`.
std::string checkingLine(std::string_view path);

/// The line that passes by the saved file at `path` for the error `why`.
std::string notUsingUnreadableLine(std::string_view path, std::string_view why);

/// The line that passes by the saved file at `path` for being larger than any runtime archive.
std::string notUsingTooLargeLine(std::string_view path);

/// The line that passes by the saved file at `path` whose SHA-256 is `digest` where the manifest
/// names `expected`.
std::string notUsingDigestLine(std::string_view path, std::string_view digest,
                               std::string_view expected);

/// Why a file of the archive's name was passed by.
enum class PassedByReason { kDigest, kTooLarge, kUnreadable };

/// A file of the archive's name that was not used.
struct PassedBy {
  std::string path;
  PassedByReason reason;
};

/// The advice that names a file of the archive's name that was passed by, and why.
std::string passedByAdvice(const PassedBy& file);

/// The advice after a download that failed on the network or at the server: which file to save
/// from where (`shownUrl`, as messages may show it) and under which name, in `installDir`.
std::string saveByHandAdvice(std::string_view shownUrl, std::string_view installDir,
                             std::string_view name);

}  // namespace qm::provision
