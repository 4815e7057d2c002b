// Tests of the progress line and its formats.
#include "launcher/provision/progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qm::provision {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

TEST(FormatBytesTest, UsesDecimalUnitsAndCutsTheLastDecimal) {
  const std::pair<std::uint64_t, const char*> cases[] = {{0, "0 B"},
                                                         {999, "999 B"},
                                                         {1000, "1.0 kB"},
                                                         {12'399, "12.3 kB"},
                                                         {999'999, "999.9 kB"},
                                                         {1'000'000, "1.0 MB"},
                                                         {45'678'901, "45.6 MB"},
                                                         {1'250'000'000, "1.2 GB"},
                                                         {3'000'000'000'000, "3.0 TB"},
                                                         {5'000'000'000'000'000, "5000.0 TB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(formatBytes(bytes), text) << bytes;
}

TEST(FormatDurationTest, ShowsHoursOnlyFromOneHourOn) {
  const std::pair<std::uint64_t, const char*> cases[] = {{0, "0:00"},       {7, "0:07"},
                                                         {754, "12:34"},    {3599, "59:59"},
                                                         {3723, "1:02:03"}, {36'000, "10:00:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(formatDuration(seconds), text) << seconds;
}

TEST(DownloadProgressTextTest, ShowsWhatIsKnown) {
  struct Case {
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    std::chrono::milliseconds elapsed;
    const char* text;
  };
  const Case cases[] = {
      // Too early for a rate.
      {1'500'000, 40'000'000, 100ms, "  1.5 MB of 40.0 MB (3%)"},
      {1'500'000, std::nullopt, 100ms, "  1.5 MB"},
      // 2 MB/s with 30 MB to go: 15 s.
      {10'000'000, 40'000'000, 5s, "  10.0 MB of 40.0 MB (25%)  2.0 MB/s  0:15 left"},
      // Part of a second left counts as a whole one.
      {39'000'000, 40'000'000, 19'500ms, "  39.0 MB of 40.0 MB (97%)  2.0 MB/s  0:01 left"},
      {40'000'000, 40'000'000, 20s, "  40.0 MB of 40.0 MB (100%)  2.0 MB/s  0:00 left"},
      {10'000'000, std::nullopt, 5s, "  10.0 MB  2.0 MB/s"},
      // A server that sends more than it announced: its total is no longer believed.
      {50'000'000, 40'000'000, 5s, "  50.0 MB  10.0 MB/s"},
      // Nothing yet after a while: no rate to divide by.
      {0, 40'000'000, 2s, "  0 B of 40.0 MB (0%)  0 B/s"},
      {0, 0, 2s, "  0 B  0 B/s"},
      // More than a hundred hours left is not worth telling.
      {1'000, 40'000'000'000, 1s, "  1.0 kB of 40.0 GB (0%)  1.0 kB/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(downloadProgressText(c.received, c.total, c.elapsed), c.text) << c.received;
  }
}

TEST(UnpackProgressTextTest, CountsEntries) {
  EXPECT_EQ(unpackProgressText(120, 5300), "  120 of 5300 entries written");
}

// A console that records what it was asked to do, and a clock the test moves.
class ProgressLineTest : public ::testing::Test {
 protected:
  ProgressLine make(bool enabled) {
    return ProgressLine(
        enabled, [this](std::string_view t) { events.push_back("write:" + std::string(t)); },
        [this](std::string_view t) { events.push_back("redraw:" + std::string(t)); },
        [this] { return now; });
  }

  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  std::vector<std::string> events;
};

TEST_F(ProgressLineTest, RedrawsAtMostTenTimesASecond) {
  ProgressLine line = make(true);
  line.startDownload();
  // One call every 10 ms for a second: the first and then one per 100 ms.
  for (int i = 1; i <= 100; ++i) {
    line.download(static_cast<std::uint64_t>(i) * 1000, 100'000);
    now += 10ms;
  }
  line.erase();
  ASSERT_EQ(events.size(), 11u);
  EXPECT_EQ(events[0], "redraw:  1.0 kB of 100.0 kB (1%)");
  EXPECT_EQ(events[5], "redraw:  51.0 kB of 100.0 kB (51%)  102.0 kB/s  0:01 left");
  EXPECT_EQ(events.back(), "redraw:");
}

TEST_F(ProgressLineTest, ErasesBeforeTheNextLineAndOnlyWhenSomethingIsShown) {
  {
    ProgressLine line = make(true);
    line.print("Downloading\n");
    line.startDownload();
    line.download(10, 20);
    line.print("Extracting\n");
    line.erase();
    now += 1s;
    line.unpack(1, 2);
    // Leaving the scope takes the line away too, as on an error's way out.
  }
  EXPECT_THAT(events, ElementsAre("write:Downloading\n", "redraw:  10 B of 20 B (50%)",
                                  "redraw:", "write:Extracting\n",
                                  "redraw:  1 of 2 entries written", "redraw:"));
}

TEST_F(ProgressLineTest, DisabledLineWritesOnlyTheLines) {
  {
    ProgressLine line = make(false);
    line.startDownload();
    line.download(10, 20);
    line.print("Extracting\n");
    line.unpack(1, 2);
  }
  EXPECT_THAT(events, ElementsAre("write:Extracting\n"));
}

}  // namespace
}  // namespace qm::provision
