// The progress line of a download and an unpacking, and the byte and time formats it uses.
#include "launcher/provision/progress.h"

#include <utility>

#include "launcher/platform/console.h"

namespace qm::provision {

namespace {

// Formats byte counts, times and progress texts, and keeps one console line that shows them.
// download() and unpack() ask due() first, which drops calls that come too soon, then build the
// text and pass it to show(). shown_ tells whether a line is up, so print() and the destructor
// blank it through erase() only when needed.
constexpr std::chrono::milliseconds kRedrawInterval{100};
// Shorter spans give a rate that jumps with every chunk.
constexpr std::chrono::milliseconds kRateAfter{500};
// 359,999 seconds, which formatDuration() writes as 99:59:59.
constexpr std::uint64_t kLongestShownSeconds = 100ull * 3600 - 1;

// Minutes or seconds, below 60.
std::string twoDigits(std::uint64_t n) {
  return {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

}  // namespace

std::string formatBytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB"};
  if (bytes < 1000) return std::to_string(bytes) + " B";
  std::uint64_t unit = 1000;
  std::size_t i = 0;
  while (i + 1 < std::size(kUnits) && bytes / unit >= 1000) {
    unit *= 1000;
    ++i;
  }
  // Dividing by a tenth of the unit, not multiplying the bytes by ten, cannot overflow: 12,399 /
  // 100 = 123 gives 12.3 kB.
  const std::uint64_t tenths = bytes / (unit / 10);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[i];
}

std::string formatDuration(std::uint64_t seconds) {
  const std::uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h == 0) return std::to_string(m) + ":" + twoDigits(s);
  return std::to_string(h) + ":" + twoDigits(m) + ":" + twoDigits(s);
}

std::string downloadProgressText(std::uint64_t received, std::optional<std::uint64_t> total,
                                 std::chrono::milliseconds elapsed) {
  std::string text = "  " + formatBytes(received);
  // A zero total would divide by zero, and one already passed would make the subtraction for the
  // time left wrap around.
  const bool bounded = total && *total > 0 && received <= *total;
  if (bounded) {
    text += " of " + formatBytes(*total) + " (" + std::to_string(received * 100 / *total) + "%)";
  }
  if (elapsed < kRateAfter) return text;
  const auto ms = static_cast<std::uint64_t>(elapsed.count());
  const std::uint64_t rate = received * 1000 / ms;
  text += "  " + formatBytes(rate) + "/s";
  if (bounded && rate > 0) {
    // Rounds up, so 1,000,000 bytes at 2,000,000 a second show 0:01, and 0:00 means nothing is
    // left.
    const std::uint64_t left = (*total - received + rate - 1) / rate;
    if (left <= kLongestShownSeconds) text += "  " + formatDuration(left) + " left";
  }
  return text;
}

std::string unpackProgressText(std::size_t written, std::size_t total) {
  return "  " + std::to_string(written) + " of " + std::to_string(total) + " entries written";
}

ProgressLine ProgressLine::forStandardOutput() {
  using platform::OutStream;
  return ProgressLine(
      platform::isInteractive(OutStream::kOutput),
      [](std::string_view text) { platform::writeText(OutStream::kOutput, text); },
      [](std::string_view text) { platform::redrawLine(OutStream::kOutput, text); },
      [] { return std::chrono::steady_clock::now(); });
}

ProgressLine::ProgressLine(bool enabled, Write write, Write redraw, Clock clock)
    : enabled_(enabled),
      write_(std::move(write)),
      redraw_(std::move(redraw)),
      clock_(std::move(clock)) {}

// Calls redraw_, so whatever that captures must outlive this object.
ProgressLine::~ProgressLine() { erase(); }

void ProgressLine::print(std::string_view text) {
  erase();
  write_(text);
}

void ProgressLine::startDownload() {
  if (enabled_) started_ = clock_();
}

// Needs startDownload() first, or the elapsed time counts from the clock's epoch.
void ProgressLine::download(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!due()) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - started_);
  show(downloadProgressText(received, total, elapsed));
}

void ProgressLine::unpack(std::size_t written, std::size_t total) {
  if (due()) show(unpackProgressText(written, total));
}

// Leaves lastDrawn_ alone, so a redraw soon after print() is still held back.
void ProgressLine::erase() {
  if (!shown_) return;
  redraw_("");
  shown_ = false;
}

bool ProgressLine::due() {
  if (!enabled_) return false;
  const auto now = clock_();
  // The first call passes because lastDrawn_ is empty. Dropped updates are not kept, so the final
  // count may go unshown.
  if (lastDrawn_ && now - *lastDrawn_ < kRedrawInterval) return false;
  lastDrawn_ = now;
  return true;
}

void ProgressLine::show(const std::string& text) {
  redraw_(text);
  shown_ = true;
}

}  // namespace qm::provision
