// The cheat engine as the run loop calls it: once a frame, after the frame's input and before
// its guest code.
#pragma once

namespace velmor::core {
class System;
}

namespace velmor::core::cheats {

struct CheatEngine {
  // Applies the title's enabled cheats for this frame.
  static void run_frame(System& system);
};

}  // namespace velmor::core::cheats
