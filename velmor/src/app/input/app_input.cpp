// The application's keyboard and mouse operations for the game: pointer capture, and the aim
// message and sprint word the frame step writes into the host mailbox.
#include <algorithm>
#include <cmath>

#include "velmor-core/src/input/console_input.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/input/aim_message.hpp"
#include "velmor/src/app/input/pointer_mode.hpp"
#include "velmor/src/gyro/gyro_reader.hpp"

namespace velmor::app {

// Ties the application's state to the input functions. The mode setters capture or release the
// pointer in held_input, and once a frame the two writers turn held_input, the pads and the
// settings into mailbox words. The aim writer may also strip buttons from the console record,
// while the sprint writer only reads it. The carry count and the sprint state live in App because
// both depend on earlier frames.
void App::set_pointer_mode(std::uint8_t mode) {
  // Values of 2 and above become Released first, so the cast only sees 0 (Flying) or 1 (OnFoot).
  const auto pointer = mode >= 2 ? input::PointerMode::Released : input::PointerMode{mode};
  input::set_pointer_mode(held_input, pointer, window(), cursor_deltas);
}

void App::set_mouse_aim_mode(std::uint8_t mode) {
  set_pointer_mode(mode);
  ui.toast = mode == 0 ? "Mouse aim: flying" : mode == 1 ? "Mouse aim: on foot" : "Mouse aim off";
  ui.toast_at = platform.clock->now();
}

void App::write_aim_message(memory::GuestMemory& memory, const input::FrameTerms& frame,
                            core::input::ConsoleInput& record) {
  std::optional<input::AimNote> pad;
  const bool pads_aim =
      !frame.replay && !frame.game_reset && window_focused && frame.port_title && !frame.menu_open;
  // When the pads may not aim, the gyro's delta is still taken and thrown away, so motion made
  // during a menu or replay does not arrive later as a jump.
  if (pads_aim && pads) {
    pad = input::from_pads(
        pads->aim_from_stick(frame.game_mode, gamepad::aim_settings(settings), record));
  } else if (gyro) {
    (void)gyro->take_delta();
  }

  std::optional<input::AimNote> keyboard;
  // Skipping the call leaves edges and motion waiting in held_input until the window has focus
  // again or the menu closes.
  if (window_focused && !frame.menu_open && !frame.replay) {
    keyboard = input::keyboard_message(held_input, input::edge_buttons(held_input, frame.on_foot));
  }

  // Must follow the pads' reading above, which is given the record with its buttons still in
  // place.
  if (frame.port_title && (pad || keyboard)) input::give_up_hook_buttons(record);
  // Runs without a message too, because that is what clears the old words.
  input::write_aim_mailbox(memory.mailbox(), mailbox_carry, input::combine_aim(pad, keyboard));
}

void App::write_sprint_word(memory::GuestMemory& memory, const input::FrameTerms& frame,
                            const core::input::ConsoleInput& record) {
  const std::uint16_t code = settings.pad.sprint;
  // The null and Unknown tests come first, so the lookups run only with pads present and a sprint
  // button set.
  const bool pad_sprint =
      pads && settings.pad_sprint_mode != settings::SprintMode::Classic &&
      code != settings::code(settings::Button::Unknown) &&
      std::ranges::find(pads->held_buttons(), code) == pads->held_buttons().end() &&
      pads->is_button_down(code);
  auto& mailbox = memory.mailbox();
  // A wheel notch counts as held sprint while its pulse lasts. The word already in the mailbox
  // goes in as well, since its next value is written over it below.
  const input::SprintInputs in{
      .keyboard_sprint = held_input.sprint_held || held_input.sprint_pulse > 0,
      .pad_sprint = pad_sprint,
      .sprint_mode = settings.sprint_mode,
      .pad_sprint_mode = settings.pad_sprint_mode,
      .keyboard_stick = frame.keyboard_stick,
      .pad_stick = frame.pad_stick,
      .pad_deadzone = settings.pad_deadzone,
      .record_stick = std::hypot(record.circle_x, record.circle_y),
      .on_foot = frame.on_foot,
      .word = mailbox[input::MAILBOX_SPRINT],
  };
  mailbox[input::MAILBOX_SPRINT] = input::step_sprint(sprint_state, in);
}

}  // namespace velmor::app
