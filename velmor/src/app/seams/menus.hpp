// The menus as the shell's start-up sees them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "velmor-base/src/result.hpp"

namespace velmor::platform::sdl {
struct WindowEvent;
}

namespace velmor::app::seams {

// A GUI input event added by pad navigation: a key, by the library's scancode, going down or up.
struct KeyTransition {
  std::int32_t scancode = 0;
  bool down = false;
  bool operator==(const KeyTransition&) const = default;
};

// The menus' GUI context; made with the window.
class MenuUi {
 public:
  virtual ~MenuUi() = default;
  // Whether a widget holds the keyboard focus.
  [[nodiscard]] virtual bool has_keyboard_focus() const = 0;
  // A popup (a combo's open list) was shown in the last frame.
  [[nodiscard]] virtual bool popup_shown() const = 0;
  // Feeds a window event to the GUI; true when the menus consumed it.
  virtual bool handle_event(const platform::sdl::WindowEvent& event) = 0;
  // The key event at hand belongs to the menus: the game does not see it.
  [[nodiscard]] virtual bool claims_input() const = 0;
  // The GUI wants the pointer.
  [[nodiscard]] virtual bool wants_pointer() const = 0;
  // Before a left-button press goes to the GUI.
  virtual void clear_pad_navigation() = 0;
  // The pad drives the menus: the next frames start the navigation while no widget has focus.
  virtual void set_pad_navigation() = 0;
  // Pad navigation's key events, after those still waiting for the next frames.
  virtual void queue_events(std::span<const KeyTransition> events) = 0;
  // Clears the GUI's keyboard focus; the next frames start the navigation on the top window
  // until a widget has focus.
  virtual void focus_top_layer() = 0;
  // Drops the pending events, the focus memory, both navigation flags and the GUI's keyboard
  // focus.
  virtual void reset_navigation() = 0;
  // Hands the text to the GUI toolkit for the system clipboard.
  virtual void set_clipboard_text(std::string_view text) = 0;
};

// Writes the title's icon as a Windows icon file; the error is shown as it stands.
using SaveRomIcon = base::Status<std::string>;

}  // namespace velmor::app::seams
