// The per-redraw pad update: the ignore list, focus loss, a pending pad rebinding, the front
// end's own shortcuts, and the pad navigation's actions applied to the menu flags.
#include "velmor/src/app/pad_shortcuts.hpp"

#include <bit>
#include <vector>

#include "velmor/src/app/app.hpp"
#include "velmor/src/gyro/gyro_reader.hpp"

namespace velmor::app {
namespace {

using settings::Button;
using settings::code;

// Turns a pad's presses into front-end actions once per update. App::update_pads polls, has
// scan_pad_shortcuts sort the presses into flags, passes these with the held directions to the pad
// navigation, and gives the resulting actions to apply_pad_action, which changes the menu flags.
// Lost focus or a pending pad rebinding ends the update before any shortcut is looked at. The menu
// flags are read once before the actions, to route the presses, and again after them, to bring the
// menu's own navigation into line.
constexpr std::uint16_t SHORTCUT_LB = code(Button::LeftTrigger);
constexpr std::uint16_t SHORTCUT_LT = code(Button::LeftTrigger2);
constexpr std::uint16_t SHORTCUT_SELECT = code(Button::Select);
constexpr std::uint16_t SHORTCUT_HOME = code(Button::Mode);
constexpr std::uint16_t SHORTCUT_R3 = code(Button::RightThumb);

constexpr std::uint8_t SHORTCUT_LAYOUT_AUTO =
    static_cast<std::uint8_t>(settings::LayoutSetting::Auto);

// R3 toggles only where nothing else has claimed it. A sprint binding claims it outside Classic
// mode alone: with sprint on R3 in Classic mode, the toggle still works.
bool r3_toggles_bottom(const ShortcutContext& c) {
  const settings::PadButtons& pad = *c.pad;
  const bool sprint_button =
      c.pad_sprint_mode != settings::SprintMode::Classic && pad.sprint == SHORTCUT_R3;
  return c.hooks && c.layout_auto && pad.free_camera != SHORTCUT_R3 && !sprint_button;
}

bool any_menu_flag(const UiState& ui) {
  return ui.paused || ui.cheats_open || ui.options_open || ui.settings_open || ui.room_open;
}

// Compares with zero instead of narrowing the masked word, which would lose a bit above the lowest
// eight.
std::uint8_t navigation_byte(std::uint32_t word, std::uint32_t mask) {
  return (word & mask) != 0 ? 1 : 0;
}

}  // namespace

// A binding of 0 means unbound; the fallback keeps the menus usable on a pad without that binding,
// and back_button does the same.
std::uint16_t accept_button(const settings::PadButtons& pad) {
  return pad.a != 0 ? pad.a : code(Button::East);
}

std::uint16_t back_button(const settings::PadButtons& pad) {
  return pad.b != 0 ? pad.b : code(Button::South);
}

PadShortcuts scan_pad_shortcuts(std::span<const std::uint16_t> pressed,
                                const ShortcutContext& context) {
  PadShortcuts out;
  const std::uint16_t accept = accept_button(*context.pad);
  const std::uint16_t back = back_button(*context.pad);
  for (const std::uint16_t button : pressed) {
    // An open menu takes the press whole: the continue keeps R3 from toggling the bottom screen
    // behind it. One button may set several flags, so an accept bound to LeftTrigger sets both lb
    // and accept.
    if (context.menu_shown) {
      // With a keyboard request waiting as well: the menus are on top of it.
      if (button == SHORTCUT_HOME || (context.port_mode && button == SHORTCUT_SELECT))
        out.open_menu = true;
      if (button == SHORTCUT_LT) out.lt = true;
      if (button == SHORTCUT_LB) out.lb = true;
      if (button == accept) out.accept = true;
      if (button == back) out.back = true;
      continue;
    }
    if (context.input_free) {
      if (button == SHORTCUT_HOME) out.open_menu = true;
      if (context.port_mode && context.session && button == SHORTCUT_SELECT) out.open_menu = true;
    }
    if (button == SHORTCUT_R3 && r3_toggles_bottom(context)) out.bottom_toggle = true;
  }
  return out;
}

void App::update_pads() {
  std::vector<std::uint16_t> pressed;
  if (pads) {
    // Polled ahead of the focus check, so presses read while the window is unfocused are dropped
    // here and not acted on.
    pressed = pads->poll();
    if (!pads->held_buttons().empty()) pads->drop_released_held_buttons();
  }

  if (!window_focused) {
    // The delta is taken and thrown away, so that movement made without focus is not applied
    // later.
    if (gyro) (void)gyro->take_delta();
    pad_nav.clear_directions();
    return;
  }

  // The first press of the update is the new binding, whatever it is; nothing else fires.
  if (ui.pad_rebind) {
    pad_nav.clear_directions();
    // Until a press arrives the update keeps returning here. If several arrive together, the first
    // is bound and the others are dropped.
    if (!pressed.empty()) {
      settings.pad.set_binding(*ui.pad_rebind, pressed.front());
      ui.pad_rebind.reset();
      apply_settings();
    }
    return;
  }

  const bool menu_shown = any_menu_flag(ui);
  const bool input_free = !keyboard_request();
  const PadShortcuts shortcuts =
      scan_pad_shortcuts(pressed, {.input_free = input_free,
                                   .menu_shown = menu_shown,
                                   .session = session.has_value(),
                                   .port_mode = port_mode,
                                   .hooks = session && session->is_port_title,
                                   .layout_auto = layout == SHORTCUT_LAYOUT_AUTO,
                                   .pad = &settings.pad,
                                   .pad_sprint_mode = settings.pad_sprint_mode});
  // The session needs no check of its own: the flag requires hooks, and hooks is false without a
  // session.
  if (shortcuts.bottom_toggle) session->aim.bottom_toggle_request = true;

  seams::PadNavInput input{.accept = shortcuts.accept,
                           .back = shortcuts.back,
                           .lb = shortcuts.lb,
                           .lt = shortcuts.lt,
                           .open_menu = shortcuts.open_menu};
  // Directions come from what is held now, unlike the flags above, which come from new presses.
  // With no menu shown they stay at their defaults.
  if (menu_shown && pads) {
    const std::uint32_t held = pads->menu_navigation();
    input.up = navigation_byte(held, gamepad::MENU_UP);
    input.down = navigation_byte(held, gamepad::MENU_DOWN);
    input.left = navigation_byte(held, gamepad::MENU_LEFT);
    input.right = navigation_byte(held, gamepad::MENU_RIGHT);
  }
  const seams::PadMenuState menus{.session = session.has_value(),
                                  .port_mode = port_mode,
                                  .paused = ui.paused,
                                  .options_open = ui.options_open,
                                  .settings_open = ui.settings_open,
                                  .side_open = ui.cheats_open || ui.room_open,
                                  .popup = menu_ui && menu_ui->popup_shown(),
                                  .key_rebind = ui.key_rebind.has_value(),
                                  .menu_page = ui.menu_page};
  const seams::PadNavOutput out = pad_events(pad_nav, input, menus, platform.clock->now());
  for (const seams::PadNavAction& action : out.actions) {
    // End closes the list; entries after it are not applied.
    if (action.kind == static_cast<std::uint8_t>(seams::PadNavKind::End)) break;
    apply_pad_action(action);
  }

  const bool menu_now = any_menu_flag(ui);
  if (menu_ui) {
    if (menu_now) {
      // Focusing the top layer takes precedence over switching to pad navigation when both are
      // asked for.
      if (out.focus_top_layer) {
        menu_ui->focus_top_layer();
      } else if (out.pad_mode) {
        menu_ui->set_pad_navigation();
      }
      if (!out.events.empty()) menu_ui->queue_events(out.events);
    } else if ((menu_shown || menu_was_open) && input_free) {
      // Reached when the menus are closed now but were open at the start of this update or at the
      // end of the last one, which also covers a menu closed by other means in between.
      menu_ui->reset_navigation();
    }
  }
  menu_was_open = menu_now;
}

void App::apply_pad_action(const seams::PadNavAction& action) {
  using Kind = seams::PadNavKind;
  // A rebinding left pending would take the next press as its new button even after its page has
  // gone, so the actions that close, open or switch pages end it.
  const auto end_rebinds = [this] {
    ui.key_rebind.reset();
    ui.pad_rebind.reset();
  };
  switch (static_cast<Kind>(action.kind)) {
    case Kind::OpenPause:
      ui.paused = true;
      ui.settings_open = false;
      if (port_mode) ui.options_open = false;
      set_pointer_mode(2);
      held_input.clear();
      return;
    case Kind::CloseAll:
      end_rebinds();
      // The five flags here are the ones any_menu_flag reads, so after this action no menu counts
      // as open.
      ui.paused = ui.cheats_open = ui.options_open = ui.settings_open = ui.room_open = false;
      set_pointer_mode(2);
      held_input.clear();
      // The button that closed the menus reaches the game only once it is let go.
      if (pads) (void)pads->held_bound_buttons();
      if (gyro) (void)gyro->take_delta();
      return;
    case Kind::CloseOptions:
      ui.options_open = ui.settings_open = false;
      end_rebinds();
      return;
    case Kind::CloseSide:
      ui.cheats_open = ui.room_open = false;
      return;
    case Kind::CancelKeyRebind:
      ui.key_rebind.reset();
      return;
    case Kind::OpenOptions:
      ui.menu_page = action.argument;
      ui.menu_fade = 1.0F;
      (port_mode ? ui.options_open : ui.settings_open) = true;
      end_rebinds();
      return;
    case Kind::SwitchPage:
      // The payload carries the float's bits, not a number to convert: 0x3F800000 becomes 1.0.
      ui.menu_slide = std::bit_cast<float>(action.payload);
      ui.menu_page = action.argument;
      ui.menu_fade = 0.0F;
      end_rebinds();
      return;
    case Kind::End:
      return;
  }
}

}  // namespace velmor::app
