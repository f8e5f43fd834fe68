// The pad buttons the front end handles itself, before the game sees the pads: which presses
// of one update open the menu, accept, go back, switch pages or toggle the bottom screen.
#pragma once

#include <cstdint>
#include <span>

#include "velmor/src/settings/bindings.hpp"
#include "velmor/src/settings/settings_enums.hpp"

namespace velmor::app {

// What the shortcuts are judged by.
struct ShortcutContext {
  bool input_free = true;  // no software-keyboard request waits
  bool menu_shown = false;
  bool session = false;
  bool port_mode = false;
  bool hooks = false;        // the session runs the port's game hooks
  bool layout_auto = false;  // the layout in effect is auto
  const settings::PadButtons* pad = nullptr;
  settings::SprintMode pad_sprint_mode = settings::SprintMode::Classic;
};

struct PadShortcuts {
  bool accept = false;
  bool back = false;
  bool lb = false;
  bool lt = false;
  bool open_menu = false;
  bool bottom_toggle = false;
  bool operator==(const PadShortcuts&) const = default;
};

// The `a` slot, East when unbound; the `b` slot, South when unbound.
[[nodiscard]] std::uint16_t accept_button(const settings::PadButtons& pad);
[[nodiscard]] std::uint16_t back_button(const settings::PadButtons& pad);

[[nodiscard]] PadShortcuts scan_pad_shortcuts(std::span<const std::uint16_t> pressed,
                                              const ShortcutContext& context);

}  // namespace velmor::app
