// The key and pad binding tables of the settings: fixed slots, labels, defaults and rebinding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "velmor/src/settings/binding.hpp"
#include "velmor/src/settings/pad_button.hpp"

namespace velmor::settings {

// A slot's key in its settings table, its display label, and whether it may stay unbound
// (an optional slot never receives an input displaced by a rebinding).
struct SlotInfo {
  std::string_view name;
  std::string_view label;
  bool optional;
};

struct Keys {
  static constexpr std::size_t SLOT_COUNT = 26;

  Binding a = Binding::key(KeyCode::Enter);
  Binding b = Binding::key(KeyCode::Backspace);
  Binding x = Binding::key(KeyCode::KeyX);
  Binding y = Binding::key(KeyCode::KeyT);
  Binding l = Binding::of(BindingKind::MouseLeft);
  Binding r = Binding::key(KeyCode::KeyR);
  Binding start = Binding::key(KeyCode::KeyP);
  Binding select = Binding::key(KeyCode::KeyM);
  Binding up = Binding::key(KeyCode::KeyC);
  Binding down = Binding::key(KeyCode::KeyF);
  Binding left = Binding::key(KeyCode::KeyQ);
  Binding right = Binding::key(KeyCode::KeyE);
  Binding circle_up = Binding::key(KeyCode::KeyW);
  Binding circle_down = Binding::key(KeyCode::KeyS);
  Binding circle_left = Binding::key(KeyCode::KeyA);
  Binding circle_right = Binding::key(KeyCode::KeyD);
  Binding zl = Binding::key(KeyCode::Space);
  Binding zr = Binding::key(KeyCode::KeyB);
  Binding c_up = Binding::key(KeyCode::Numpad8);
  Binding c_down = Binding::key(KeyCode::Numpad2);
  Binding c_left = Binding::key(KeyCode::Numpad4);
  Binding c_right = Binding::key(KeyCode::Numpad6);
  Binding toggle_bottom = Binding::key(KeyCode::F2);
  Binding sprint = Binding::key(KeyCode::ShiftLeft);
  Binding free_camera = Binding::of(BindingKind::MouseRight);
  Binding center_camera = Binding::of(BindingKind::MouseMiddle);

  [[nodiscard]] static std::span<const SlotInfo, SLOT_COUNT> slot_info();

  // Slot `index` in slot order; the index must be below SLOT_COUNT.
  [[nodiscard]] Binding& slot(std::size_t index);
  [[nodiscard]] const Binding& slot(std::size_t index) const;

  // (label, binding) in slot order.
  [[nodiscard]] std::array<std::pair<std::string_view, Binding>, SLOT_COUNT> slots() const;

  // Rebinds one slot so that no two slots share an input; a slot above 25 changes nothing.
  void set_binding(std::size_t index, Binding binding);

  // Whether the user gave this input to the game: held by one of the button, direction,
  // bottom-screen and sprint slots (0-23), or by any slot. Unbound never matches.
  [[nodiscard]] bool binds_main(Binding binding) const;
  [[nodiscard]] bool binds(Binding binding) const;
  // `binds` for a mouse input of kind 0-7 (the button number for kind 5).
  [[nodiscard]] bool binds_mouse(std::uint16_t kind, std::uint16_t extra) const;
  // Any slot holds this key.
  [[nodiscard]] bool binds_key(KeyCode code) const;

  [[nodiscard]] bool operator==(const Keys&) const = default;
};

struct PadButtons {
  static constexpr std::size_t SLOT_COUNT = 16;

  std::uint16_t a = code(Button::East);
  std::uint16_t b = code(Button::South);
  std::uint16_t x = code(Button::North);
  std::uint16_t y = code(Button::West);
  std::uint16_t l = code(Button::LeftTrigger);
  std::uint16_t r = code(Button::RightTrigger);
  std::uint16_t start = code(Button::Start);
  std::uint16_t select = code(Button::Select);
  std::uint16_t up = code(Button::DPadUp);
  std::uint16_t down = code(Button::DPadDown);
  std::uint16_t left = code(Button::DPadLeft);
  std::uint16_t right = code(Button::DPadRight);
  std::uint16_t zl = code(Button::LeftTrigger2);
  std::uint16_t zr = code(Button::RightTrigger2);
  std::uint16_t sprint = code(Button::LeftThumb);
  std::uint16_t free_camera = code(Button::Unknown);

  [[nodiscard]] static std::span<const SlotInfo, SLOT_COUNT> slot_info();

  [[nodiscard]] std::uint16_t& slot(std::size_t index);
  [[nodiscard]] const std::uint16_t& slot(std::size_t index) const;

  [[nodiscard]] std::array<std::pair<std::string_view, std::uint16_t>, SLOT_COUNT> slots() const;

  // Rebinds one slot to a button code (0 unbinds); a slot above 15 changes nothing.
  void set_binding(std::size_t index, std::uint16_t button);

  [[nodiscard]] bool operator==(const PadButtons&) const = default;
};

}  // namespace velmor::settings
