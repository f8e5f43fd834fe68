// What the window's event loop hands the handler: window events, raw device events, and the
// library's own event that each window event carries for the menus.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>

#include "velmor/src/settings/key_code.hpp"

namespace velmor::platform::sdl {

// The SDL_Event behind a window event, as bytes (sdl_event.hpp gives it back as one), so that
// this header stays free of the library's headers. Pointers inside it are cleared.
struct NativeEvent {
  alignas(8) std::array<std::byte, 56> bytes{};
};

// Modifier bits of ModifiersChanged.
inline constexpr std::uint32_t MODIFIER_SHIFT = 0x4;
inline constexpr std::uint32_t MODIFIER_CONTROL = 0x20;
inline constexpr std::uint32_t MODIFIER_ALT = 0x100;
inline constexpr std::uint32_t MODIFIER_SUPER = 0x800;

// Physical pixels.
struct Resized {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Resized&) const = default;
};
struct CloseRequested {
  bool operator==(const CloseRequested&) const = default;
};
struct DroppedFile {
  std::filesystem::path path;
  bool operator==(const DroppedFile&) const = default;
};
struct Focused {
  bool focused = false;
  bool operator==(const Focused&) const = default;
};
struct KeyboardInput {
  // The physical key; nothing for a key without a code of ours.
  std::optional<settings::KeyCode> key;
  std::int32_t scancode = 0;  // the library's own number
  bool pressed = false;
  bool repeat = false;
  bool operator==(const KeyboardInput&) const = default;
};
struct ModifiersChanged {
  std::uint32_t modifiers = 0;
  bool operator==(const ModifiersChanged&) const = default;
};
// Window pixels.
struct CursorMoved {
  double x = 0;
  double y = 0;
  bool operator==(const CursorMoved&) const = default;
};
struct CursorEntered {
  bool operator==(const CursorEntered&) const = default;
};
struct CursorLeft {
  bool operator==(const CursorLeft&) const = default;
};
// Notches (lines); positive x to the right, positive y away from the user.
struct MouseWheel {
  double x = 0;
  double y = 0;
  bool operator==(const MouseWheel&) const = default;
};
enum class MouseButton : std::uint8_t { left, right, middle, back, forward, other };
struct MouseInput {
  MouseButton button = MouseButton::left;
  std::uint8_t number = 0;  // the library's button number, for `other`
  bool pressed = false;
  bool operator==(const MouseInput&) const = default;
};
struct RedrawRequested {
  bool operator==(const RedrawRequested&) const = default;
};
// Anything else (text input, other window changes): only the menus look at it.
struct OtherEvent {
  std::uint32_t type = 0;  // the library's event type
  bool operator==(const OtherEvent&) const = default;
};

struct WindowEvent {
  std::variant<Resized, CloseRequested, DroppedFile, Focused, KeyboardInput, ModifiersChanged,
               CursorMoved, CursorEntered, CursorLeft, MouseWheel, MouseInput, RedrawRequested,
               OtherEvent>
      kind;
  NativeEvent native{};
};

// Raw relative mouse motion, unscaled and unaccelerated as far as the library gives it.
struct MouseMotion {
  double dx = 0;
  double dy = 0;
  bool operator==(const MouseMotion&) const = default;
};

struct DeviceEvent {
  std::variant<MouseMotion> kind;
};

}  // namespace velmor::platform::sdl
