// The exceptions list of the system's proxy settings: a list matches where one of its entries
// does, an entry matches without regard to case, and a pattern matches as a plain reading of
// "*" (any text) does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/text.h"
#include "launcher/base/url.h"
#include "launcher/net/system_proxy.h"

namespace {

// Whether `text` matches `pattern` ("*" for any text), by the table of which prefixes match.
bool referenceGlob(std::string_view pattern, std::string_view text) {
  std::vector<bool> row(text.size() + 1, false);
  row[0] = true;
  for (char p : pattern) {
    std::vector<bool> next(text.size() + 1, false);
    for (std::size_t t = 0; t <= text.size(); ++t) {
      if (p == '*') {
        next[t] = row[t] || (t > 0 && next[t - 1]);
      } else {
        next[t] = t > 0 && row[t - 1] && text[t - 1] == p;
      }
    }
    row = std::move(next);
  }
  return row[text.size()];
}

}  // namespace

// Input: a URL, a newline, the list.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  if (nl == std::string_view::npos) return 0;
  const std::optional<qm::Url> url = qm::parseUrl(input.substr(0, nl));
  // The reference glob is quadratic: long lists say nothing more.
  if (!url || url->host.size() > 256) return 0;
  const std::string_view list = input.substr(nl + 1, 1024);
  const bool matches = qm::net::bypassListMatches(*url, list);
  if (matches != qm::net::bypassListMatches(*url, qm::asciiLower(list))) std::abort();
  bool any = false;
  std::size_t pos = 0;
  while (pos <= list.size()) {
    std::size_t end = list.find_first_of(";, \t", pos);
    if (end == std::string_view::npos) end = list.size();
    const std::string entry = qm::asciiLower(list.substr(pos, end - pos));
    pos = end + 1;
    const bool one = qm::net::bypassListMatches(*url, entry);
    any = any || one;
    if (entry.empty() || entry == "<local>") continue;
    std::string_view pattern = entry;
    if (std::size_t sep = pattern.find("://"); sep != std::string_view::npos) {
      if (pattern.substr(0, sep) != url->scheme) {
        if (one) std::abort();
        continue;
      }
      pattern.remove_prefix(sep + 3);
    }
    if (one != referenceGlob(pattern, url->host)) std::abort();
  }
  if (matches != any) std::abort();
  // The host itself, and "*", always match.
  if (!qm::net::bypassListMatches(*url, "*")) std::abort();
  if (url->host.find_first_of(";, \t") == std::string::npos &&
      !qm::net::bypassListMatches(*url, url->host)) {
    std::abort();
  }
  return 0;
}
