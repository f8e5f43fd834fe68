// What the frame step knows of a frame before it writes the aim message and the sprint word.
#pragma once

#include <cstdint>

namespace velmor::app::input {

struct FrameTerms {
  std::uint32_t game_mode = 0;  // the mailbox's game-mode word of this frame
  bool replay = false;
  bool game_reset = false;  // the aim tick reset the game state this frame
  bool port_title = false;
  bool menu_open = false;  // a menu window is open and no pad button is being rebound
  bool on_foot = false;
  float keyboard_stick = 0;  // circle-pad lengths of the keyboard's and the pads' records
  float pad_stick = 0;
};

}  // namespace velmor::app::input
