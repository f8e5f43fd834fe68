// The pad's menu steps in their order: the menu button, nothing open, tab switches, back,
// confirm, then the vertical and horizontal held directions with their repeats.
#include "velmor/src/pad_nav/pad_nav.hpp"

#include <SDL_scancode.h>

#include <bit>
#include <optional>

namespace velmor::pad_nav {
namespace {

using app::seams::KeyTransition;
using app::seams::PadMenuState;
using app::seams::PadNavAction;
using app::seams::PadNavInput;
using app::seams::PadNavKind;
using app::seams::PadNavOutput;
using app::seams::PadNavState;
using Instant = std::chrono::steady_clock::time_point;

// Turns one update's pad input into key events, commands and two flags for the GUI. pad_events is
// the way in: it handles the menu button first, then the case of nothing open, and only then tabs,
// back, confirm and directions, with early returns that keep a press from reaching a menu that is
// closing. Between updates the caller's state carries whether the pad is engaged and, for each
// axis, the held direction with the time of its next repeat.
constexpr std::uint8_t UP_OR_LEFT = 0;
constexpr std::uint8_t DOWN_OR_RIGHT = 1;

void command(PadNavOutput& out, PadNavKind kind, std::uint8_t argument = 0,
             std::uint32_t payload = 0) {
  out.actions.push_back({static_cast<std::uint8_t>(kind), argument, payload});
}

// Down and up go out in the same update, so no key stays held between updates.
void press(PadNavOutput& out, SDL_Scancode key) {
  out.events.push_back({key, true});
  out.events.push_back({key, false});
}

// The key record holds no modifiers: Shift goes down around the Tab.
void shift_tab(PadNavOutput& out) {
  out.events.push_back({SDL_SCANCODE_LSHIFT, true});
  press(out, SDL_SCANCODE_TAB);
  out.events.push_back({SDL_SCANCODE_LSHIFT, false});
}

bool settings_screen(const PadMenuState& m) {
  return m.options_open || m.settings_open;
}

bool any_open(const PadMenuState& m) {
  return m.paused || settings_screen(m) || m.side_open;
}

// 0 for the first of the pair alone, 1 for the second alone, none for both or neither.
std::uint8_t direction_of(std::uint8_t first, std::uint8_t second) {
  if (first != 0 && second == 0) return UP_OR_LEFT;
  if (second != 0 && first == 0) return DOWN_OR_RIGHT;
  return app::seams::PAD_NAV_NO_DIRECTION;
}

// Whether the held direction emits in this update; moves its repeat on.
bool repeat_due(std::uint8_t dir, std::uint8_t& held, std::optional<Instant>& next, Instant now) {
  if (dir == app::seams::PAD_NAV_NO_DIRECTION) {
    held = dir;
    next.reset();
    return false;
  }
  // A new direction emits at once, and so does a change straight from up to down. Pressed at 0 ms,
  // its first repeat is due at 320.
  if (dir != held) {
    held = dir;
    next = now + FIRST_REPEAT;
    return true;
  }
  if (!next || now < *next) return false;
  // Counted from now and not from the missed time, so a late update causes no burst: a repeat due
  // at 320 but seen at 330 sets the next one to 440.
  next = now + NEXT_REPEAT;
  return true;
}

void menu_button(PadNavState& state, const PadMenuState& m, PadNavOutput& out) {
  // Closing works without a session too; opening needs one. With neither, the press leaves state
  // and answer untouched.
  if (any_open(m)) {
    state.clear_directions();
    state.engaged = false;
    command(out, PadNavKind::CloseAll);
  } else if (m.session) {
    state.clear_directions();
    state.engaged = true;
    out.focus_top_layer = out.pad_mode = true;
    command(out, PadNavKind::OpenPause);
  }
}

void back(PadNavState& state, const PadMenuState& m, PadNavOutput& out) {
  out.pad_mode = true;
  // Several flags can be set at once, so the order goes from the innermost layer outwards and one
  // press closes one layer. With a rebind waiting inside a popup, only the rebind is cancelled.
  if (m.key_rebind) {
    command(out, PadNavKind::CancelKeyRebind);
  } else if (m.popup) {
    press(out, SDL_SCANCODE_ESCAPE);
  } else if (m.side_open) {
    press(out, SDL_SCANCODE_ESCAPE);
    command(out, PadNavKind::CloseSide);
    out.focus_top_layer = true;
  } else if (settings_screen(m)) {
    press(out, SDL_SCANCODE_ESCAPE);
    command(out, PadNavKind::CloseOptions);
    // Focus moves on only if the pause menu remains beneath the settings.
    if (m.paused) out.focus_top_layer = true;
  } else if (m.paused) {
    state.engaged = false;
    command(out, PadNavKind::CloseAll);
  }
}

// True when the press was taken as a tab switch; false when it is a back press.
bool tab_switch(PadNavState& state, const PadNavInput& in, const PadMenuState& m,
                PadNavOutput& out) {
  // Done even when the answer is false: the back press that follows then already has its focus
  // flag set.
  state.clear_directions();
  out.focus_top_layer = out.pad_mode = true;
  if (settings_screen(m)) {
    if (m.popup) press(out, SDL_SCANCODE_ESCAPE);
    // A page out of range counts as 0, so the steps below stay within 0 to LAST_CATEGORY.
    const std::uint8_t page = m.menu_page > LAST_CATEGORY ? 0 : m.menu_page;
    const bool next = in.lt;
    // Wraps at both ends: from 5 the next is 0, and from 0 the previous is 5.
    const std::uint8_t to =
        next ? (page == LAST_CATEGORY ? 0 : page + 1) : (page == 0 ? LAST_CATEGORY : page - 1);
    // The payload carries the bits of a float whose sign tells the way of the switch.
    command(out, PadNavKind::SwitchPage, to, std::bit_cast<std::uint32_t>(next ? 1.0F : -1.0F));
    return true;
  }
  if (m.paused && !m.side_open) {
    command(out, PadNavKind::OpenOptions, m.menu_page);
    return true;
  }
  return false;
}

}  // namespace

PadNavOutput pad_events(PadNavState& state, const PadNavInput& in, const PadMenuState& m,
                        Instant now) {
  PadNavOutput out;
  if (in.open_menu) {
    menu_button(state, m, out);
    return out;
  }
  if (!any_open(m)) {
    state.engaged = false;
    state.clear_directions();
    return out;
  }
  // Forgetting old directions makes one that is still held count as new, so it emits in this very
  // update.
  if (!state.engaged) {
    state.engaged = true;
    state.clear_directions();
  }
  bool back_pressed = in.back;
  // Both tab buttons together count as neither. After a switch the update goes on, so confirm and
  // directions still take effect.
  if (in.lb != in.lt && !tab_switch(state, in, m, out)) back_pressed = true;
  if (back_pressed) {
    back(state, m, out);
    return out;
  }
  // Comes before the directions so that Return reaches the item in focus before a Tab moves away
  // from it.
  if (in.accept) {
    out.pad_mode = true;
    press(out, SDL_SCANCODE_RETURN);
  }
  if (repeat_due(direction_of(in.up, in.down), state.vertical_dir, state.vertical_next, now)) {
    out.pad_mode = true;
    if (state.vertical_dir == DOWN_OR_RIGHT) {
      // In a popup the arrow keys move the choice; elsewhere Tab and Shift+Tab move the focus.
      if (m.popup) {
        press(out, SDL_SCANCODE_DOWN);
      } else {
        press(out, SDL_SCANCODE_TAB);
      }
    } else if (m.popup) {
      press(out, SDL_SCANCODE_UP);
    } else {
      shift_tab(out);
    }
  }
  // The axes keep separate repeats, so a diagonal can emit on both in one update, vertical first.
  if (repeat_due(direction_of(in.left, in.right), state.horizontal_dir, state.horizontal_next,
                 now)) {
    out.pad_mode = true;
    press(out, state.horizontal_dir == DOWN_OR_RIGHT ? SDL_SCANCODE_RIGHT : SDL_SCANCODE_LEFT);
  }
  return out;
}

}  // namespace velmor::pad_nav
