// The texts and names of a download: the temporary archive's name, megabytes, the checksum
// comparison and its report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::provision {

/// `name` without its full stops, spaces, forward slashes and backslashes.
std::string sanitiseFilename(std::string_view name);

/// How many hexadecimal digits the unique part of a temporary archive's name has.
inline constexpr std::size_t kTempArchiveUniqueDigits = 16;

/// The name of a temporary archive of the runtime `displayName`: "qm-runtime-", the sanitised
/// name, "-", `unique` and ".zip".
std::string tempArchiveName(std::string_view displayName, std::string_view unique);

/// Whether `name` is a temporary archive's name of the runtime `displayName`: one that
/// tempArchiveName() makes with a unique part of lowercase hexadecimal digits, or the name
/// without a unique part that earlier launchers used.
bool isTempArchiveName(std::string_view name, std::string_view displayName);

/// `bytes` in whole decimal megabytes (10^6 bytes), rounded to nearest with exact halves going
/// to the even number.
std::uint64_t roundedMegabytes(std::uint64_t bytes);

/// Whether a computed lowercase hexadecimal `digest` equals `expected`, letter case ignored and
/// nothing trimmed.
bool checksumMatches(std::string_view expected, std::string_view digest);

/// The five-line report of a digest that differs from the expected one (no line end at the end).
std::string checksumMismatchMessage(std::string_view displayName, std::string_view expected,
                                    std::string_view digest);

}  // namespace qm::provision
