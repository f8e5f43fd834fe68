// Gamepad navigation of the menus: the pad's menu buttons and held directions turned into key
// events for the GUI and commands for the application, once per update.
#pragma once

#include <chrono>

#include "velmor/src/app/seams/pad_nav.hpp"

namespace velmor::pad_nav {

// Time from a new direction to its first repeat, and between repeats after that.
inline constexpr std::chrono::milliseconds FIRST_REPEAT{320};
inline constexpr std::chrono::milliseconds NEXT_REPEAT{110};

// The settings screens' categories, 0 to LAST_CATEGORY.
inline constexpr std::uint8_t LAST_CATEGORY = 5;

// One call per update, before the GUI frame; `state` is changed in place. Without pad activity
// the answer's lists stay empty and nothing is allocated.
[[nodiscard]] app::seams::PadNavOutput pad_events(app::seams::PadNavState& state,
                                                  const app::seams::PadNavInput& input,
                                                  const app::seams::PadMenuState& menus,
                                                  std::chrono::steady_clock::time_point now);

}  // namespace velmor::pad_nav
