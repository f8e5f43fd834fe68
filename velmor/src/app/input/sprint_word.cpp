// The sprint state machine: the mover latch, the toggle and hold modes and the dodge pulse.
#include "velmor/src/app/input/sprint_word.hpp"

#include <algorithm>

namespace velmor::app::input {
namespace {

using settings::SprintMode;

// A circle pad at least this long counts as moving.
constexpr float MOVING = 0.2F;
// A floor under the configured dead zone: with a dead zone of 0.1, a pad length of 0.14 still
// leaves the mover latch as it was.
constexpr float PAD_MOVING_MIN = 0.15F;

constexpr std::uint32_t SPRINTING = SprintWord::CONTROL | SprintWord::HELD;

std::uint32_t toggle_step(SprintState& s, bool edge, bool moving) {
  if (edge) {
    if (!s.sprint_on) {
      s.sprint_on = true;
      s.sprint_moved = moving;
      s.still_frames = 0;
      s.dodge_frames = DODGE_FRAMES;
      return SPRINTING;
    }
    s.sprint_on = s.sprint_moved = false;
    s.still_frames = s.dodge_frames = 0;
    return SprintWord::CONTROL;
  }
  if (!s.sprint_on) return SprintWord::CONTROL;
  if (moving) {
    s.sprint_moved = true;
    s.still_frames = 0;
    if (!s.moving_prev) s.dodge_frames = DODGE_FRAMES;
    return SPRINTING;
  }
  // A sprint switched on while standing waits for the first movement without a limit; still frames
  // count only after it.
  if (!s.sprint_moved) return SPRINTING;
  if (s.still_frames < 255) ++s.still_frames;
  // The count rises before this test, so still frames 1 to 7 keep sprinting and the eighth falls
  // through and ends it.
  if (s.still_frames < STILL_FRAMES_OFF) return SPRINTING;
  s.sprint_on = s.sprint_moved = false;
  s.still_frames = s.dodge_frames = 0;
  return SprintWord::CONTROL;
}

// Clears the toggle's fields each frame, so a later change to toggle mode starts with sprint off.
std::uint32_t hold_step(SprintState& s, bool input, bool edge, bool moving) {
  s.sprint_on = s.sprint_moved = false;
  s.still_frames = 0;
  if (edge) {
    s.dodge_frames = DODGE_FRAMES;
    return SPRINTING;
  }
  if (!input) return SprintWord::CONTROL;
  if (moving && !s.moving_prev) s.dodge_frames = DODGE_FRAMES;
  return SPRINTING;
}

}  // namespace

void SprintState::clear() {
  const bool pads = pad_moves;
  *this = SprintState{};
  pad_moves = pads;
}

std::uint32_t step_sprint(SprintState& s, const SprintInputs& in) {
  // In classic mode the sprint key counts neither as input nor as a sign that the keyboard moves.
  const bool kb_active = in.keyboard_sprint && in.sprint_mode != SprintMode::Classic;
  if (in.pad_sprint) {
    s.pad_moves = true;
  } else if (in.keyboard_stick >= MOVING || kb_active) {
    s.pad_moves = false;
  } else if (in.pad_stick >= std::max(in.pad_deadzone, PAD_MOVING_MIN)) {
    s.pad_moves = true;
  }

  const bool input = in.pad_sprint || kb_active;
  // An active keyboard sprint wins even while the pads' button is held.
  const SprintMode mode =
      (s.pad_moves || in.pad_sprint) && !kb_active ? in.pad_sprint_mode : in.sprint_mode;
  const bool moving = in.record_stick >= MOVING;
  const bool edge = input && !s.sprint_prev;

  if (mode == SprintMode::Classic || !in.on_foot) {
    // The mover latch stays: it says which device moves, not how it sprints.
    const bool pads = s.pad_moves;
    s = SprintState{};
    // Kept across the reset so that a button held through this state gives no edge, and so no
    // dodge, once on foot again.
    s.sprint_prev = input;
    s.pad_moves = pads;
    return 0;
  }

  // Runs before the step, so a press in this same frame can still start a fresh dodge.
  if (s.dodge_sent && (in.word & SprintWord::DODGE_TAKEN) != 0) {
    s.dodge_frames = 0;
    s.dodge_sent = false;
  }
  std::uint32_t word = mode == SprintMode::ToggleButton ? toggle_step(s, edge, moving)
                                                        : hold_step(s, input, edge, moving);
  s.sprint_prev = input;
  s.moving_prev = moving;
  // The starting frame counts too: a count of 6 marks this word and the next five.
  if (s.dodge_frames > 0) {
    word |= SprintWord::DODGE;
    --s.dodge_frames;
    s.dodge_sent = true;
  } else {
    s.dodge_sent = false;
  }
  return word;
}

}  // namespace velmor::app::input
