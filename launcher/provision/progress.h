// The progress line shown on a console while a runtime downloads and unpacks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm::provision {

/// A byte count in decimal units with one decimal cut off, not rounded: "512 B", "12.3 kB",
/// "45.6 MB", "1.2 GB".
std::string formatBytes(std::uint64_t bytes);

/// A duration as minutes and seconds, with hours in front from one hour on: "0:07", "12:34",
/// "1:02:03".
std::string formatDuration(std::uint64_t seconds);

/// The progress text of a download: the bytes received, then, when the total is known, the
/// total, the share and the time left, and the rate once `elapsed` is long enough to tell it.
/// "  12.3 MB of 45.6 MB (26%)  2.1 MB/s  0:16 left"
std::string downloadProgressText(std::uint64_t received, std::optional<std::uint64_t> total,
                                 std::chrono::milliseconds elapsed);

/// The progress text of an extraction: "  1200 of 5300 entries written".
std::string unpackProgressText(std::size_t written, std::size_t total);

/// One line of progress under the lines of output, redrawn in place at most ten times a
/// second and erased before the next line of output, so that only the output lines remain.
/// A disabled line writes the output lines and nothing else.
class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Write = std::function<void(std::string_view text)>;

  /// A line on standard output, enabled when standard output is an interactive console.
  static ProgressLine forStandardOutput();

  /// `write` writes lines of output, `redraw` replaces the progress line (empty text blanks
  /// it); `clock` tells the time.
  ProgressLine(bool enabled, Write write, Write redraw, Clock clock);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// Erases the progress line, then writes `text`.
  void print(std::string_view text);

  /// Marks the start of the transfer that the rate is measured from.
  void startDownload();
  void download(std::uint64_t received, std::optional<std::uint64_t> total);
  void unpack(std::size_t written, std::size_t total);

  /// Blanks the progress line when one is shown.
  void erase();

 private:
  // True, and counted as drawn, when the line is enabled and the last redraw is long enough ago.
  bool due();
  void show(const std::string& text);

  bool enabled_;
  Write write_;
  Write redraw_;
  Clock clock_;
  std::chrono::steady_clock::time_point started_{};
  std::optional<std::chrono::steady_clock::time_point> lastDrawn_;
  bool shown_ = false;
};

}  // namespace qm::provision
