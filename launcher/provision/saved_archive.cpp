// Runtime archives saved by hand: the name a browser gives them, and the search for one whose
// digest is the manifest's.
#include "launcher/provision/saved_archive.h"

#include <array>

#include "launcher/base/path.h"
#include "launcher/base/text.h"
#include "launcher/base/url.h"
#include "launcher/platform/digest.h"
#include "launcher/platform/host.h"
#include "launcher/platform/user_folders.h"
#include "launcher/provision/download_text.h"
#include "launcher/provision/entry_name.h"

namespace qm::provision {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// A name that both systems read as one plain file in the folder it is joined to.
bool isPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\') return false;
  }
  return isSafeEntryName(name, PathStyle::kWindows);
}

// The file's SHA-256 in lowercase hexadecimal, read from its open handle.
Result<std::string> digestOf(platform::File& file) {
  Result<platform::Sha256> sha = platform::Sha256::create();
  if (!sha) return fail(sha.error());
  std::array<char, 1 << 16> buffer;
  for (;;) {
    Result<std::size_t> n = file.read(buffer.data(), buffer.size());
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (Error e = sha->update(buffer.data(), *n)) return fail(e);
  }
  Result<platform::Sha256::Digest> digest = sha->finish();
  if (!digest) return fail(digest.error());
  return lowerHex(digest->data(), digest->size());
}

}  // namespace

std::optional<std::string> savedArchiveName(std::string_view url) {
  std::optional<Url> parsed = parseUrl(url);
  if (!parsed) return std::nullopt;
  std::string_view path = parsed->pathAndQuery;
  path = path.substr(0, path.find('?'));
  path = path.substr(path.rfind('/') + 1);
  std::optional<std::string> name = percentDecoded(path);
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

SavedArchiveSearch findSavedArchive(std::string_view name, std::string_view sha256,
                                    const std::vector<std::string>& folders,
                                    const std::function<void(std::string_view)>& say) {
  SavedArchiveSearch search;
  for (const std::string& folder : folders) {
    std::string path = joinPath({folder, name}, platform::pathStyle());
    Result<platform::File> file = platform::File::openRegular(path);
    if (!file && file.error().kind() == ErrorKind::kNotExist) continue;
    Result<std::string> digest = file ? digestOf(*file) : fail(file.error());
    Result<std::uint64_t> size = file ? file->size() : fail(file.error());
    if (!digest || !size) {
      const Error& why = !digest ? digest.error() : size.error();
      say(formatText("Not using %s: %s\n", {escapeControls(path), escapeControls(why.message())}));
    } else if (!checksumMatches(sha256, *digest)) {
      say(formatText("Not using %s: its SHA-256 is %s, manifest.json names %s\n",
                     {escapeControls(path), *digest, escapeControls(sha256)}));
    } else {
      search.match = SavedArchive{std::move(*file), std::move(path), *size};
      return search;
    }
    search.passedBy.push_back(std::move(path));
  }
  return search;
}

std::string saveByHandAdvice(std::string_view shownUrl, std::string_view installDir,
                             std::string_view name) {
  return formatText(
      "Download %s with your browser and save it in %s (or in your Downloads folder) as %s, "
      "then start again.",
      {shownUrl, installDir, name});
}

std::string passedByAdvice(std::string_view path) {
  return formatText("%s was not used: its SHA-256 is not the one manifest.json names.", {path});
}

}  // namespace qm::provision
