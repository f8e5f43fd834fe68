// The library's event behind a window event, for code that feeds it to the library's own
// helpers (the menus' platform integration). Includes SDL: for .cpp files only.
#pragma once

#include <SDL_events.h>

#include <cstring>

#include "velmor/src/platform/sdl/window_event.hpp"

namespace velmor::platform::sdl {

static_assert(sizeof(SDL_Event) == sizeof(NativeEvent::bytes));

[[nodiscard]] inline SDL_Event to_sdl_event(const NativeEvent& native) {
  SDL_Event event;
  std::memcpy(&event, native.bytes.data(), sizeof event);
  return event;
}

[[nodiscard]] inline NativeEvent from_sdl_event(const SDL_Event& event) {
  NativeEvent native;
  std::memcpy(native.bytes.data(), &event, sizeof event);
  return native;
}

}  // namespace velmor::platform::sdl
