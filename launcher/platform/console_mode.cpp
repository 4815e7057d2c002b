// The Quick Edit rule of the console input mode.
#include "launcher/platform/console_mode.h"

namespace qm::platform {

std::optional<InputModeChange> quickEditOff(std::uint32_t mode) {
  if ((mode & kQuickEditMode) == 0) return std::nullopt;
  return InputModeChange{(mode | kExtendedFlags) & ~kQuickEditMode, mode | kExtendedFlags};
}

}  // namespace qm::platform
