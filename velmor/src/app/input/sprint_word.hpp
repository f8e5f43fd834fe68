// The sprint word the frame step leaves in the host mailbox: host-driven sprint in the hold and
// toggle modes, with a dodge announced for a few frames.
#pragma once

#include <cstdint>

#include "velmor/src/settings/settings_enums.hpp"

namespace velmor::app::input {

struct SprintWord {
  static constexpr std::uint32_t CONTROL = 1U << 0;  // the host drives sprint
  static constexpr std::uint32_t DODGE = 1U << 1;
  static constexpr std::uint32_t HELD = 1U << 2;
  static constexpr std::uint32_t DODGE_TAKEN = 1U << 3;  // set by the game
};

// Frames a dodge is announced, and still frames that end a toggled sprint once it moved.
inline constexpr std::uint8_t DODGE_FRAMES = 6;
inline constexpr std::uint8_t STILL_FRAMES_OFF = 8;

struct SprintState {
  bool sprint_prev = false;  // the sprint input of the last frame
  bool sprint_on = false;
  bool sprint_moved = false;
  bool moving_prev = false;  // the circle pad moved in the last frame
  bool dodge_sent = false;
  std::uint8_t still_frames = 0;
  std::uint8_t dodge_frames = 0;
  bool pad_moves = false;  // the pads are the mover

  // Focus loss and game-state resets: all but the mover latch.
  void clear();
};

struct SprintInputs {
  bool keyboard_sprint = false;  // the sprint key held or a wheel notch holding it
  bool pad_sprint = false;       // the pads' sprint button held, bound, not suppressed
  settings::SprintMode sprint_mode = settings::SprintMode::Classic;
  settings::SprintMode pad_sprint_mode = settings::SprintMode::Classic;
  float keyboard_stick = 0;  // circle-pad lengths of the keyboard's and the pads' records
  float pad_stick = 0;
  float pad_deadzone = 0.1F;
  float record_stick = 0;  // the frame record's circle-pad length
  bool on_foot = false;
  std::uint32_t word = 0;  // the mailbox's sprint word before this frame's
};

// One frame; returns the word to write.
[[nodiscard]] std::uint32_t step_sprint(SprintState& state, const SprintInputs& in);

}  // namespace velmor::app::input
