// The running record's text, written and read back.
#include "launcher/main/running_record_text.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "launcher/server/readiness.h"

namespace qm {

namespace {

using std::chrono::milliseconds;

// The most digits of a process id or a creation time: all of 64 bits.
constexpr std::size_t kNumberDigits = 20;

// Decimal digits without a sign or a leading zero, at most `maxDigits` of them.
std::optional<std::uint64_t> plainNumber(std::string_view text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits || (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The lines of `text`, each ended by LF, which the last must be too.
std::optional<std::vector<std::string_view>> recordLines(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::string formatRunningRecord(const RunningUrl& url) {
  const auto millis =
      std::chrono::duration_cast<milliseconds>(url.written.time_since_epoch()).count();
  std::string text = applicationUrl(url.portText) + "\n" + std::to_string(millis) + "\n";
  if (url.server) {
    text += std::to_string(url.server->id) + "\n" + std::to_string(url.server->created) + "\n";
  }
  return text;
}

std::optional<RunningUrl> parseRunningRecord(std::string_view text) {
  constexpr std::string_view kPrefix = "http://localhost:";
  constexpr std::string_view kSuffix = "/app\n";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  const std::size_t portEnd = text.find('/');
  if (portEnd == std::string_view::npos) return std::nullopt;
  const std::string_view port = text.substr(0, portEnd);
  std::optional<std::uint64_t> portNumber = plainNumber(port, 5);
  if (!portNumber || *portNumber == 0 || *portNumber > 65535) return std::nullopt;
  text.remove_prefix(portEnd);
  if (!text.starts_with(kSuffix)) return std::nullopt;
  text.remove_prefix(kSuffix.size());
  const std::optional<std::vector<std::string_view>> lines = recordLines(text);
  if (!lines || (lines->size() != 1 && lines->size() != 3)) return std::nullopt;
  // The system clock counts nanoseconds in 64 bits, until 2262; a time past that (less an hour
  // for the wait's sums on it) is no launcher's, and would overflow the clock.
  constexpr std::uint64_t kLatestMillis = static_cast<std::uint64_t>(
      std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::duration::max() -
                                               std::chrono::hours(1))
          .count());
  std::optional<std::uint64_t> millis = plainNumber(lines->front(), 15);
  if (!millis || *millis > kLatestMillis) return std::nullopt;
  RunningUrl url{std::string(port), std::chrono::system_clock::time_point(
                                        milliseconds(static_cast<std::int64_t>(*millis)))};
  if (lines->size() == 3) {
    std::optional<std::uint64_t> id = plainNumber((*lines)[1], kNumberDigits);
    std::optional<std::uint64_t> created = plainNumber((*lines)[2], kNumberDigits);
    if (!id || *id == 0 || !created) return std::nullopt;
    url.server = platform::ProcessIdentity{*id, *created};
  }
  return url;
}

}  // namespace qm
