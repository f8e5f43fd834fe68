// Pointer capture and release.
#include "velmor/src/app/input/pointer_mode.hpp"

#include "velmor/src/platform/sdl/window.hpp"

namespace velmor::app::input {

// Settles the held-input record first and the window second, so a call without a window still
// updates the record. Capture and release alike put the stylus back at (160, 120) and drop fire,
// look and pan, so nothing gathered under the old mode carries into the new one.
void set_pointer_mode(HeldInput& held, PointerMode mode, platform::sdl::Window* window,
                      bool cursor_deltas) {
  const bool release = mode == PointerMode::Released;
  if (release) {
    held.r_prev = held.r_edge = false;
    held.center_held = held.center_edge = false;
    held.y_prev = held.y_edge = false;
    held.free_cam_held = false;
    held.captured = false;
    // Flying is stored for a captured flying pointer too, so captured alone tells the two apart.
    held.pointer_mode = PointerMode::Flying;
  } else {
    held.captured = true;
    held.pointer_mode = mode;
  }
  held.stylus_x = 160;
  held.stylus_y = 120;
  held.stylus_state = STYLUS_DRAGGING;
  held.stylus_down = false;
  held.fire = false;
  held.look_delta = {};
  held.pan_delta = {};

  if (window == nullptr) return;
  using platform::sdl::CursorGrab;
  if (release || cursor_deltas) {
    (void)window->set_cursor_grab(CursorGrab::none);
  } else if (!window->set_cursor_grab(CursorGrab::locked)) {
    (void)window->set_cursor_grab(CursorGrab::confined);
  }
  window->set_cursor_visible(release);
}

}  // namespace velmor::app::input
