// The console input mode while the server runs: Quick Edit off, every other bit as it was. The
// rule is portable; win32/console.cpp applies it, POSIX has no such mode.
#pragma once

#include <cstdint>
#include <optional>

namespace qm::platform {

/// The console input mode bit that lets a click in the window start a selection, during which
/// the console host holds up every write to the console (ENABLE_QUICK_EDIT_MODE).
inline constexpr std::uint32_t kQuickEditMode = 0x0040;
/// The bit without which the console ignores the Quick Edit and insert bits of a new mode
/// (ENABLE_EXTENDED_FLAGS).
inline constexpr std::uint32_t kExtendedFlags = 0x0080;

/// A change of the console input mode and the mode that undoes it.
struct InputModeChange {
  /// The mode to set.
  std::uint32_t set = 0;
  /// The mode to set again afterwards.
  std::uint32_t restore = 0;
};

/// The change that turns Quick Edit off in a console whose input mode is `mode`: the Quick Edit
/// bit cleared, the extended flags set so that this counts, every other bit kept; undone by
/// `mode` itself, with the extended flags so that its Quick Edit bit counts again. None when
/// Quick Edit is off already.
std::optional<InputModeChange> quickEditOff(std::uint32_t mode);

}  // namespace qm::platform
