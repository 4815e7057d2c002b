// The words of provisioning a runtime. Outside text (a URL, a path, a digest from the manifest)
// has its control characters escaped here, where it enters a line.
#include "launcher/provision/download_messages.h"

#include "launcher/base/text.h"
#include "launcher/base/url.h"

namespace qm::provision {

std::uint64_t roundedMegabytes(std::uint64_t bytes) {
  constexpr std::uint64_t kMega = 1000000;
  std::uint64_t whole = bytes / kMega;
  std::uint64_t rest = bytes % kMega;
  if (rest > kMega / 2 || (rest == kMega / 2 && whole % 2 == 1)) ++whole;
  return whole;
}

bool checksumMatches(std::string_view expected, std::string_view digest) {
  return equalsIgnoreCase(expected, digest);
}

std::string downloadingLines(std::string_view displayName, std::string_view url) {
  return formatText("\nDownloading %s (this may take a while)...\n  %s\n",
                    {displayName, escapeControls(redactUrl(url))});
}

std::string extractingLine(std::string_view displayName, std::uint64_t bytes) {
  return formatText("Extracting %s (%s MB)...\n",
                    {displayName, std::to_string(roundedMegabytes(bytes))});
}

std::string readyLine(std::string_view displayName) {
  return formatText("%s ready.\n\n", {displayName});
}

std::string usingSavedLine(std::string_view displayName, std::string_view path) {
  return formatText("Using %s from %s\n", {displayName, escapeControls(path)});
}

std::string failedToDownload(std::string_view displayName) {
  return formatText("failed to download %s", {displayName});
}

std::string failedToDownloadStatus(std::string_view displayName, int status,
                                   std::string_view statusText) {
  return formatText("%s: HTTP %s %s",
                    {failedToDownload(displayName), std::to_string(status), statusText});
}

std::string failedToDownloadNoAnswer(std::string_view displayName) {
  return failedToDownload(displayName) + ": no answer";
}

std::string failedToExtract(std::string_view displayName) {
  return formatText("failed to extract %s", {displayName});
}

std::string failedToCreateTempFile() { return "failed to create temp file"; }

std::string failedToCopy(std::string_view path) {
  return formatText("failed to copy %s", {escapeControls(path)});
}

std::string checksumMismatchMessage(std::string_view displayName, std::string_view expected,
                                    std::string_view digest) {
  return formatText(
      "%s checksum mismatch\n  expected: %s\n  got:      %s\n\nThe archive may be corrupted or "
      "tampered with",
      {displayName, escapeControls(expected), digest});
}

std::string checkingLine(std::string_view path) {
  return formatText("\nChecking %s\n", {escapeControls(path)});
}

std::string notUsingUnreadableLine(std::string_view path, std::string_view why) {
  return formatText("Not using %s: %s\n", {escapeControls(path), escapeControls(why)});
}

std::string notUsingTooLargeLine(std::string_view path) {
  return formatText("Not using %s: it is larger than 4 GiB, which no runtime archive is\n",
                    {escapeControls(path)});
}

std::string notUsingDigestLine(std::string_view path, std::string_view digest,
                               std::string_view expected) {
  return formatText("Not using %s: its SHA-256 is %s, manifest.json names %s\n",
                    {escapeControls(path), digest, escapeControls(expected)});
}

std::string passedByAdvice(const PassedBy& file) {
  const std::string path = escapeControls(file.path);
  switch (file.reason) {
    case PassedByReason::kDigest:
      return formatText("%s was not used: its SHA-256 is not the one manifest.json names.", {path});
    case PassedByReason::kTooLarge:
      return formatText("%s was not used: it is larger than 4 GiB.", {path});
    case PassedByReason::kUnreadable:
      break;
  }
  return formatText("%s was not used: it could not be read.", {path});
}

std::string saveByHandAdvice(std::string_view shownUrl, std::string_view installDir,
                             std::string_view name) {
  return formatText(
      "Download %s with your browser and save it in %s (or in your Downloads folder) as %s, "
      "then start again.",
      {shownUrl, installDir, name});
}

}  // namespace qm::provision
