// Tests of the Quick Edit rule, on both platforms.
#include "launcher/platform/console_mode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace qm::platform {
namespace {

struct ModeCase {
  const char* what;
  std::uint32_t mode;
  std::optional<InputModeChange> change;
};

// 0x1f7 is a new console's mode: processed, line and echo input, window and mouse input,
// insert and Quick Edit, the extended flags and auto-position.
const ModeCase kModeCases[] = {
    {"a new console", 0x1f7, InputModeChange{0x1b7, 0x1f7}},
    {"Quick Edit alone", 0x40, InputModeChange{0x80, 0xc0}},
    {"without the extended flags", 0x67, InputModeChange{0xa7, 0xe7}},
    {"insert mode off", 0x1d7, InputModeChange{0x197, 0x1d7}},
    {"bits above those of today", 0xffffffff, InputModeChange{0xffffffbf, 0xffffffff}},
    {"Quick Edit already off", 0x1b7, std::nullopt},
    {"nothing set", 0x0, std::nullopt},
    {"everything but Quick Edit", 0xffffffbf, std::nullopt},
};

TEST(QuickEditOffTest, ClearsOnlyQuickEditAndRestoresTheModeItFound) {
  for (const ModeCase& c : kModeCases) {
    std::optional<InputModeChange> got = quickEditOff(c.mode);
    ASSERT_EQ(got.has_value(), c.change.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->set, c.change->set) << c.what;
    EXPECT_EQ(got->restore, c.change->restore) << c.what;
  }
}

}  // namespace
}  // namespace qm::platform
