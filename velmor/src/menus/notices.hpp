// The two corner notices drawn before any window: the warm-up's progress and the key that
// hides the bottom screen.
#pragma once

#include <cstdint>
#include <functional>

namespace velmor::menus {

// "Loading the game into memory, {}%" at the bottom left; asks for another frame so that the
// number follows the warm-up.
void show_warmup_notice(std::uint8_t percent, const std::function<void()>& request_redraw);

// "H · Hide bottom screen" in cream at the bottom right.
void show_hide_hint();

}  // namespace velmor::menus
