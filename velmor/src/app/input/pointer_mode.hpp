// Capturing the pointer for the game or releasing it: the held input's flags and the window's
// cursor grab and visibility.
#pragma once

#include "velmor/src/app/input/held_input.hpp"

namespace velmor::platform::sdl {
class Window;
}

namespace velmor::app::input {

// Mode Released lets go of the pointer (the record then says Flying); the others capture it.
// The window, when there is one, gets no grab while releasing or while the cursor's own deltas
// steer (raw motion stopped), else a locked grab, or a confined one when locking fails; a grab
// that fails is left as it is.
void set_pointer_mode(HeldInput& held, PointerMode mode, platform::sdl::Window* window,
                      bool cursor_deltas);

}  // namespace velmor::app::input
