// One SDL event as the window and device events the handlers get.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "velmor/src/platform/sdl/window_event.hpp"

union SDL_Event;

namespace velmor::platform::sdl {

using LoopEvent = std::variant<WindowEvent, DeviceEvent>;

struct TranslateState {
  std::uint32_t modifiers = 0;  // as last reported by ModifiersChanged
  bool relative_mouse = false;  // the pointer is locked: no cursor positions
};

// Mouse motion gives its raw motion first and, unless the pointer is locked, then the cursor
// position; a key whose modifiers differ from the last ones gives ModifiersChanged first. The
// drop event's file name is taken (and freed) here.
[[nodiscard]] std::vector<LoopEvent> translate_event(SDL_Event& event, TranslateState& state);

// Joystick and controller events stay in the queue for the gamepad input.
[[nodiscard]] bool is_pad_event(std::uint32_t type);

}  // namespace velmor::platform::sdl
