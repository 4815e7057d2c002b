// Tests of the running record's text: what a launcher writes and what a reader takes back.
#include "launcher/main/running_record_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qm {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// Some moment of 2026 on the wall clock, in whole milliseconds.
const system_clock::time_point kWall{milliseconds(1'790'000'000'123)};

// Gives the text of a launcher that has published its port but no server: `server` keeps its
// default of nullopt, so two lines come out instead of four.
std::string record(const char* port, system_clock::time_point written = kWall) {
  return formatRunningRecord(RunningUrl{port, written});
}

TEST(RunningRecordTextTest, IsTheApplicationUrlAndTheTimeOnLinesOfTheirOwn) {
  // The text is pinned literally because a round trip alone would still pass if writer and reader
  // changed in the same way.
  EXPECT_EQ(record("3004"), "http://localhost:3004/app\n1790000000123\n");
  std::optional<RunningUrl> back = parseRunningRecord(record("3004"));
  // ASSERT ends the test here, so the dereference below never meets an empty optional.
  ASSERT_TRUE(back);
  // The defaulted comparison covers `server` too, so this also proves that none was read. Equality
  // holds because kWall is in whole milliseconds; the writer drops anything finer.
  EXPECT_EQ(*back, (RunningUrl{"3004", kWall}));
}

TEST(RunningRecordTextTest, NamesItsServerOnTwoLinesMore) {
  // The two server numbers differ, so writing or reading them in swapped order would fail.
  const RunningUrl url{"3000", kWall, platform::ProcessIdentity{4242, 133'790'000'000'000'000}};
  EXPECT_EQ(formatRunningRecord(url),
            "http://localhost:3000/app\n1790000000123\n4242\n133790000000000000\n");
  // An empty optional compares unequal to a value, so a refused record fails here without a
  // separate check.
  EXPECT_EQ(parseRunningRecord(formatRunningRecord(url)), url);
}

struct ParseCase {
  // Becomes the last part of the test's name, so it must be unique in the list and made of
  // letters, digits and underscores.
  const char* name;
  // Reaches the parser as a view that ends at the first NUL, so a case cannot hold a NUL inside
  // its text.
  const char* text;
  const char* port;  // nullptr: no record
};

class ParseRunningRecordTest : public ::testing::TestWithParam<ParseCase> {};

// Compares the port alone. For the time and the server, a case shows whether they are accepted,
// not which values come back; the round trips above check those.
TEST_P(ParseRunningRecordTest, TakesOnlyWhatALauncherWrites) {
  std::optional<RunningUrl> url = parseRunningRecord(GetParam().text);
  if (GetParam().port == nullptr) {
    // The message is evaluated only when the expectation fails, which is when `url` holds a value
    // to show.
    EXPECT_FALSE(url) << url->portText;
  } else {
    ASSERT_TRUE(url);
    EXPECT_EQ(url->portText, GetParam().port);
  }
}

// Several refused cases sit just past one particular check. Port 65536 has the five digits allowed
// and fails on the range. A time of 999999999999999 has the 15 digits allowed and fails on the
// clock's limit, while 1000000000000000 has 16 and fails on length. 18446744073709551616 has the
// 20 digits allowed and overflows in from_chars. The text "1\n\n" after the URL splits into "1"
// and an empty line, and two lines are neither one nor three. A time cut to "17" is still a
// number, so the missing LF is what gives it away.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseRunningRecordTest,
    ::testing::Values(
        ParseCase{"lowest_port", "http://localhost:1/app\n0\n", "1"},
        ParseCase{"highest_port", "http://localhost:65535/app\n1765999999999\n", "65535"},
        ParseCase{"time_in_2261", "http://localhost:3000/app\n9200000000000\n", "3000"},
        ParseCase{"empty", "", nullptr},
        // What a reader may meet while the holder writes.
        ParseCase{"url_alone", "http://localhost:3000/app\n", nullptr},
        ParseCase{"time_cut_short", "http://localhost:3000/app\n17", nullptr},
        ParseCase{"port_zero", "http://localhost:0/app\n1\n", nullptr},
        ParseCase{"port_too_large", "http://localhost:65536/app\n1\n", nullptr},
        ParseCase{"port_leading_zero", "http://localhost:03000/app\n1\n", nullptr},
        ParseCase{"port_signed", "http://localhost:+3000/app\n1\n", nullptr},
        ParseCase{"no_port", "http://localhost/app\n1\n", nullptr},
        ParseCase{"other_host", "http://127.0.0.1:3000/app\n1\n", nullptr},
        ParseCase{"https", "https://localhost:3000/app\n1\n", nullptr},
        // Text that would mean something to the command interpreter that opens the browser.
        ParseCase{"more_after_the_path", "http://localhost:3000/app&calc\n1\n", nullptr},
        ParseCase{"other_path", "http://localhost:3000/\n1\n", nullptr},
        ParseCase{"crlf", "http://localhost:3000/app\r\n1\r\n", nullptr},
        ParseCase{"time_negative", "http://localhost:3000/app\n-1\n", nullptr},
        ParseCase{"time_leading_zero", "http://localhost:3000/app\n01\n", nullptr},
        ParseCase{"time_too_long", "http://localhost:3000/app\n1000000000000000\n", nullptr},
        // Past 2262, which the system clock's nanoseconds do not reach.
        ParseCase{"time_past_the_clock", "http://localhost:3000/app\n999999999999999\n", nullptr},
        ParseCase{"a_third_line", "http://localhost:3000/app\n1\n\n", nullptr},
        ParseCase{"space_after_time", "http://localhost:3000/app\n1 \n", nullptr},
        // The server's process id and creation time, each as many as 64 bits hold.
        ParseCase{"with_its_server", "http://localhost:3000/app\n1\n4242\n0\n", "3000"},
        ParseCase{"server_numbers_of_64_bits",
                  "http://localhost:3000/app\n1\n18446744073709551615\n18446744073709551615\n",
                  "3000"},
        ParseCase{"server_id_past_64_bits",
                  "http://localhost:3000/app\n1\n18446744073709551616\n1\n", nullptr},
        ParseCase{"server_time_past_64_bits",
                  "http://localhost:3000/app\n1\n4242\n18446744073709551616\n", nullptr},
        ParseCase{"server_id_zero", "http://localhost:3000/app\n1\n0\n1\n", nullptr},
        ParseCase{"server_id_alone", "http://localhost:3000/app\n1\n4242\n", nullptr},
        ParseCase{"server_time_cut_short", "http://localhost:3000/app\n1\n4242\n13", nullptr},
        ParseCase{"server_id_leading_zero", "http://localhost:3000/app\n1\n04242\n1\n", nullptr},
        ParseCase{"server_time_signed", "http://localhost:3000/app\n1\n4242\n-1\n", nullptr},
        ParseCase{"server_id_hex", "http://localhost:3000/app\n1\n0x10\n1\n", nullptr},
        ParseCase{"server_crlf", "http://localhost:3000/app\n1\n4242\r\n1\r\n", nullptr},
        ParseCase{"a_fifth_line", "http://localhost:3000/app\n1\n4242\n1\n1\n", nullptr}),
    [](const ::testing::TestParamInfo<ParseCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qm
