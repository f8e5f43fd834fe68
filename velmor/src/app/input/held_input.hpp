// What keyboard and mouse hold for the game between two emulated frames, fed by the window
// handlers through the key bindings and read once per frame by the frame step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "velmor-core/src/input/console_input.hpp"
#include "velmor/src/settings/bindings.hpp"

namespace velmor::app::input {

// The pointer's use while captured; the record says Flying while the pointer is released.
enum class PointerMode : std::uint8_t { Flying = 0, OnFoot = 1, Released = 2 };

// The game's aim mode as the frame step last saw it reported.
inline constexpr std::uint8_t GAME_AIM_FLYING = 0;
inline constexpr std::uint8_t GAME_AIM_ON_FOOT = 1;
inline constexpr std::uint8_t GAME_AIM_NONE = 2;

// Stylus states: touching before a lift, lifted, dragging.
inline constexpr std::uint8_t STYLUS_TOUCHING = 0;
inline constexpr std::uint8_t STYLUS_LIFTED = 1;
inline constexpr std::uint8_t STYLUS_DRAGGING = 2;

// Console button bits.
using core::input::BUTTON_A;
using core::input::BUTTON_B;
using core::input::BUTTON_DOWN;
using core::input::BUTTON_L;
using core::input::BUTTON_LEFT;
using core::input::BUTTON_R;
using core::input::BUTTON_RIGHT;
using core::input::BUTTON_SELECT;
using core::input::BUTTON_START;
using core::input::BUTTON_UP;
using core::input::BUTTON_X;
using core::input::BUTTON_Y;
using core::input::BUTTON_ZL;
using core::input::BUTTON_ZR;

// Key slots with a meaning of their own.
inline constexpr std::size_t SLOT_CIRCLE_UP = 12;
inline constexpr std::size_t SLOT_C_UP = 18;
inline constexpr std::size_t SLOT_SPRINT = 23;
inline constexpr std::size_t SLOT_FREE_CAMERA = 24;
inline constexpr std::size_t SLOT_CENTER_CAMERA = 25;

// Frames a wheel notch holds what it presses.
inline constexpr std::uint8_t WHEEL_FRAMES = 4;

struct CursorTouch {
  std::uint16_t pressed = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};

struct HeldInput {
  bool captured = false;  // set only by set_pointer_mode
  float stylus_x = 160;
  float stylus_y = 120;
  bool pulse_active = false;
  std::uint32_t pulse_buttons = 0;
  std::uint8_t pulse_frames = 0;
  settings::Keys keys{};
  std::array<bool, 4> circle_dirs{};  // up, down, left, right
  std::array<bool, 4> cstick_dirs{};
  std::uint32_t held_buttons = 0;
  std::array<float, 2> tilt{};
  std::array<float, 2> look_delta{};         // for the virtual stylus
  std::array<float, 2> pan_delta{};          // for the game's hooks
  std::array<std::uint8_t, 8> wheel_dirs{};  // circle up, down, left, right, then the C-stick's
  std::uint32_t mouse_bits = 0;
  std::uint32_t extra_bits = 0;
  CursorTouch cursor_touch{};
  std::uint8_t stylus_state = STYLUS_DRAGGING;
  std::uint8_t stylus_wait = 0;
  PointerMode pointer_mode = PointerMode::Flying;
  bool stylus_down = false;
  bool fire = false;
  bool walk = false;
  bool sprint_held = false;
  bool r_prev = false;
  bool r_edge = false;
  bool center_held = false;
  bool center_edge = false;
  bool y_prev = false;
  bool y_edge = false;
  bool free_cam_held = false;
  bool sprint_not_classic = false;
  std::uint8_t game_aim = GAME_AIM_NONE;
  std::uint8_t game_aim_age = 0;
  std::uint8_t sprint_pulse = 0;
  bool tilt_drag = false;
  std::array<float, 2> tilt_anchor{};

  // The console bits of every button slot holding the binding; 0 for Unbound.
  [[nodiscard]] std::uint32_t buttons_for(settings::Binding binding) const;
  // A press or release of a bound input.
  void press(settings::Binding binding, bool pressed);
  // `press` for a mouse input that one of the slots holds.
  void press_if_bound(std::uint16_t kind, std::uint16_t extra, bool pressed);
  // One notch of a wheel binding: holds what it presses for four frames.
  void wheel_step(settings::Binding binding);
  // Routes a scaled pointer motion to the stylus, its look delta or the hooks' pan delta.
  void add_motion(float dx, float dy);
  // The right button on the virtual stylus (on-foot look only).
  void stylus_button(bool pressed);
  // Lets go of everything held (pause, focus loss, resume, sessions, settings).
  void clear();
};

}  // namespace velmor::app::input
