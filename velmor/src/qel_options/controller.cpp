// The Controller category's sections.
#include "velmor/src/qel_options/controller.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "velmor/src/app/app.hpp"
#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/kit/layout.hpp"
#include "velmor/src/menus/look/flat_button.hpp"
#include "velmor/src/menus/look/hover_text.hpp"
#include "velmor/src/qel_options/bindings/sprint_mode_options.hpp"
#include "velmor/src/qel_options/controller/controller_status.hpp"
#include "velmor/src/qel_options/controller/pad_label_style.hpp"
#include "velmor/src/qel_options/page_geometry.hpp"
#include "velmor/src/qel_options/row_controls.hpp"
#include "velmor/src/qel_options/show_page.hpp"
#include "velmor/src/qel_options/value_lists.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::qel_options {
namespace {

using PresetCodes = std::array<std::uint16_t, settings::PadButtons::SLOT_COUNT>;

// Codes are placed by slot index, not by the order of the rows on the page: the fifth code goes to
// slot 4, shown as "Fire / Attack (L)".
settings::PadButtons pad_of(const PresetCodes& codes) {
  settings::PadButtons pad;
  for (std::size_t i = 0; i < codes.size(); ++i) pad.slot(i) = codes[i];
  return pad;
}

// The rows in display order, each with its label, its slot and whether it may be unbound. Each
// slot from 0 to 15 must appear exactly once, since the slot alone decides which binding a row
// edits. Slots 12 to 15 are the optional ones.
constexpr std::array<PadAction, 16> PAD_ACTIONS = {{{"Sprint / Dodge", 14, true},
                                                    {"Fire / Attack (L)", 4, false},
                                                    {"Fire / Attack Alt (ZL)", 12, true},
                                                    {"Fire / Attack Alt (ZR)", 13, true},
                                                    {"Z-Target / Recenter (R)", 5, false},
                                                    {"Free Camera Pan (Hold)", 15, true},
                                                    {"Confirm / Special (A)", 0, false},
                                                    {"Cancel / Dismount (B)", 1, false},
                                                    {"Menu / Dodge (X)", 2, false},
                                                    {"Recenter Reticle (Y)", 3, false},
                                                    {"Power Left (D-Left)", 10, false},
                                                    {"Power Right (D-Right)", 11, false},
                                                    {"Use Power (D-Down)", 9, false},
                                                    {"Alt Fire / D-Pad Up (D-Up)", 8, false},
                                                    {"Pause (Start)", 6, false},
                                                    {"Select", 7, false}}};

// A pad button code, not a slot. The sprint action's slot is also 14, but the two numbers are
// unrelated.
constexpr std::uint16_t LEFT_STICK_CLICK = 14;

void controller_space(float height) {
  ImGui::Dummy(ImVec2(0, height));
}

// The status block and the previews, each in a child area of its own, side by side; the
// block's child takes the height its content had in the last frame.
void status_rows(const ControllerStatus& status, float dead_zone, float width) {
  // The two previews and the gap between them come to 98. With a gap of 8, a page 400 wide leaves
  // 294 for the status block.
  constexpr float PREVIEWS_WIDTH = 46 + 6 + 46;
  constexpr float GAP = 8;
  constexpr ImGuiWindowFlags FLAGS = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                                     ImGuiWindowFlags_NoScrollWithMouse;
  // Taken before the child begins, so the height is kept in the parent window's storage. Inside
  // the child the same call would give the child's own storage.
  ImGuiStorage& memory = *ImGui::GetStateStorage();
  const ImGuiID height_key = ImGui::GetID("qel_pad_status#height");
  // The first frame has no measured height and uses 46, which is also the minimum later on.
  const float height = std::max(memory.GetFloat(height_key, 46), 46.0F);
  // Without this, window padding could inset the children's content and take space from the
  // measured height. It stays pushed until both children have begun.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  if (ImGui::BeginChild("qel_pad_status",
                        ImVec2(std::max(width - PREVIEWS_WIDTH - GAP, 1.0F), height), false,
                        FLAGS)) {
    // The group turns the whole block into one item, so its height can be read after EndGroup.
    ImGui::BeginGroup();
    controller_status_block(status);
    ImGui::EndGroup();
    // The new height applies from the next frame, as this frame's children already use the local
    // value. When the child is clipped the block is skipped and the old height stays.
    memory.SetFloat(height_key, ImGui::GetItemRectSize().y);
  }
  // EndChild is required even when BeginChild returned false.
  ImGui::EndChild();
  ImGui::SameLine(0, GAP);
  if (ImGui::BeginChild("qel_pad_sticks", ImVec2(PREVIEWS_WIDTH, height), false, FLAGS)) {
    stick_previews_row(status, dead_zone);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

// Draws one button per preset, wrapping at the given width. The button whose layout equals the
// current one is marked, and after a change to a single binding that matches no preset none is.
void preset_buttons(settings::PadButtons& pad, Captures captures, float width) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
  menus::kit::WrapRow row = menus::kit::wrap_row(width);
  for (const PadPreset& preset : pad_presets()) {
    row.place(138);
    if (menus::look::flat_button(preset.name, 138, 28, pad == preset.pad).clicked) {
      // Replaces all 16 slots at once, so bindings the player set are overwritten, the optional
      // ones included.
      pad = preset.pad;
      // A slot still waiting would take the next press and change the preset just chosen.
      captures.pad.reset();
    }
  }
  ImGui::PopStyleVar();
}

// Edits only the style of the button names. The kind of pad is empty when none is known, and is
// passed on for the text of the current choice.
void label_style_section(settings::Settings& s, std::optional<gamepad::PadStyle> kind,
                         const PageGeometry& geometry) {
  settings_grid("qel_pad_labels", geometry, [&] {
    setting_row("Button labels",
                "Choose button names matching your controller (does not change bindings).", [&] {
                  (void)combo_box("qel_pad_label_style", geometry.control,
                                  pad_label_style_text(s.pad_labels, kind),
                                  [&] { return pad_label_style_options(s.pad_labels); });
                });
  });
}

// The controls edit the settings in place, so their results are dropped. Calibration is the
// exception: it is no setting and goes out as an action.
void aim_section(settings::Settings& s, const PageGeometry& geometry,
                 app::seams::UiActions& actions) {
  const float c = geometry.control;
  settings_grid("qel_pad_aim", geometry, [&] {
    setting_row("Aim speed, flying", "Right-stick reticle speed multiplier in air battles.", [&] {
      (void)float_slider("Aim speed, flying", c, s.pad_air_speed, 0.3F, 2.5F,
                         factor_text(s.pad_air_speed));
    });
    setting_row("Aim speed, on foot", "Right-stick camera turn speed multiplier in land battles.",
                [&] {
                  (void)float_slider("Aim speed, on foot", c, s.pad_land_speed, 0.3F, 2.5F,
                                     factor_text(s.pad_land_speed));
                });
    // The slider shows a percentage but stores a fraction: its range of 0.03 to 0.3 is 3 to 30
    // percent of the stick's travel.
    setting_row("Stick deadzone",
                "Inner stick radius ignored to prevent drift (shown by red ring above).", [&] {
                  (void)float_slider("Stick deadzone", c, s.pad_deadzone, 0.03F, 0.3F,
                                     percent_text(s.pad_deadzone));
                });
    setting_row("Invert Air aim",
                "Invert horizontal or vertical stick & gyro aiming in air battles.",
                [&] { (void)invert_pair(s.pad_invert_air_x, s.pad_invert_air_y); });
    setting_row("Invert Land aim",
                "Invert horizontal or vertical stick & gyro aiming in land battles.",
                [&] { (void)invert_pair(s.pad_invert_land_x, s.pad_invert_land_y); });
    setting_row("Gyro aiming",
                "Enable motion / IR aiming on DualSense, DualShock 4, Switch Pro, Joy-Con, Wii "
                "Remote, and Steam Deck.",
                [&] { (void)check_box("Gyro aiming", s.pad_gyro); });
    setting_row("Expanded vertical look (Land)",
                "Allow looking +10 deg higher and lower on foot (vs original 3DS stylus box "
                "limits).",
                [&] { (void)check_box("Expanded vertical look (Land)", s.expand_land_pitch); });
    setting_row("Gyro sensitivity", "Motion-aim sensitivity multiplier.", [&] {
      (void)float_slider("Gyro sensitivity", c, s.pad_gyro_speed, 0.2F, 3.0F,
                         factor_text(s.pad_gyro_speed));
    });
    setting_row("Zero-drift calibration",
                "Recalibrate resting gyro offset if you notice any slow drift.", [&] {
                  if (menus::look::flat_button("Calibrate Gyro", 138, 26, false).clicked) {
                    // Only queues the request, so nothing is calibrated while the page is being
                    // drawn.
                    actions.emplace_back(app::action::CalibrateGyro{});
                  }
                });
  });
}

// Uses the shared sprint-mode entries but writes the pad's own mode, which leaves the keyboard and
// mouse mode alone.
void pad_sprint_section(settings::Settings& s, const PageGeometry& geometry) {
  settings_grid("qel_pad_sprint_mode", geometry, [&] {
    setting_row("Sprint / Dodge mode",
                "Controller sprint mode (independent of Keyboard & Mouse). Classic dashes on Left "
                "Stick flick. Dedicated Button (Hold / Toggle) disables accidental stick-flick "
                "dashes on foot and uses the Sprint / Dodge button below (default L3 click; "
                "rebindable to LB / RB / B / etc.).",
                [&] {
                  (void)combo_box("qel_pad_sprint_mode_combo", geometry.control,
                                  entry_text(s.pad_sprint_mode),
                                  [&] { return sprint_mode_options(s.pad_sprint_mode); });
                });
  });
}

}  // namespace

// The array is built on the first call and lives until the program ends, so the returned span
// stays valid. The codes are listed by slot: "Swap RB / RT" differs from the default only in slots
// 5 and 13, where 8 and 10 change places, and "No ZL / ZR" sets slots 12 and 13 to 0.
std::span<const PadPreset> pad_presets() {
  static const std::array<PadPreset, 3> PRESETS = {{
      {"Default (All Fire)", pad_of({2, 1, 4, 5, 7, 8, 12, 11, 16, 17, 18, 19, 9, 10, 14, 0})},
      {"Swap RB / RT", pad_of({2, 1, 4, 5, 7, 10, 12, 11, 16, 17, 18, 19, 9, 8, 14, 0})},
      {"No ZL / ZR", pad_of({2, 1, 4, 5, 7, 8, 12, 11, 16, 17, 18, 19, 0, 0, 14, 0})},
  }};
  return PRESETS;
}

std::span<const PadAction, 16> pad_actions() {
  return PAD_ACTIONS;
}

// Draws a binding button for each action and a clear button beside an optional one that is bound.
// A click only starts the capture, while a clear changes the pad at once instead of raising a
// request as the key rows do.
void pad_action_rows(const PageGeometry& geometry, settings::PadButtons& pad,
                     gamepad::PadStyle style, Captures captures) {
  settings_grid("qel_pad_actions", geometry, [&] {
    for (const PadAction& action : PAD_ACTIONS) {
      setting_row(action.label, nullptr, [&] {
        const bool waiting = captures.pad == action.slot;
        // Read once at the top, so the text and the test for the clear button agree within the
        // frame.
        const std::uint16_t code = pad.slot(action.slot);
        // The texts repeat between rows, the clear button's above all, so the slot keeps their ids
        // apart. It also keeps a button's id independent of the row order.
        ImGui::PushID(static_cast<int>(action.slot));
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, ImGui::GetStyle().ItemSpacing.y));
        const std::string text(waiting ? PAD_WAITING : gamepad::button_glyph_names(code, style));
        if (menus::look::flat_button(text, 138, 26, waiting).clicked) {
          captures.pad = action.slot;
          // Keeps at most one capture running, as in the desktop grids.
          captures.key.reset();
        }
        menus::kit::note_item(pad_cell_id(action.slot));
        // Code 0 means unbound, so there is nothing to clear. Required actions get no clear button
        // at all.
        if (action.optional && code != 0) {
          ImGui::SameLine();
          const auto clear = menus::look::flat_button("\u00D7", 28, 26, false);
          menus::kit::note_item(pad_clear_id(action.slot));
          if (clear.hovered) menus::look::hover_text("Clear optional binding (leave unbound)");
          if (clear.clicked) pad.set_binding(action.slot, 0);
        }
        ImGui::PopStyleVar();
        ImGui::PopID();
      });
    }
  });
}

// The note on L3 changes only when both conditions hold. In a button mode with sprint on code 7 it
// still reads "Center camera", as it does in Classic mode with sprint on code 14. Both texts are
// literals, so the returned view stays valid.
std::string_view controller_note(const settings::Settings& s) {
  if (s.pad_sprint_mode != settings::SprintMode::Classic && s.pad.sprint == LEFT_STICK_CLICK) {
    return "Press Esc to cancel rebinding, or Backspace to unbind. Fixed sticks: Left = Move, "
           "Right = Aim, L3 (Click) = Sprint / Dodge (On Foot), R3 (Click) = Bottom screen, Home "
           "= Pause.";
  }
  return "Press Esc to cancel rebinding, or Backspace to unbind. Fixed sticks: Left = Move, Right "
         "= Aim, L3 (Click) = Center camera, R3 (Click) = Bottom screen, Home = Pause.";
}

// Draws the sections from top to bottom, and the order decides when an edit shows. A preset or
// label style chosen here already appears in the action rows and the note below, while a new dead
// zone reaches the stick previews above only in the next frame.
void controller_category(const PageInputs& in, const PageGeometry& geometry) {
  settings::Settings& s = in.settings;
  // Holds references to the screen's own capture state, so clicks in the rows change it directly.
  const Captures captures{in.ui.key_rebind, in.ui.pad_rebind};
  // Without pad data the kind stays empty, and the label style is worked out from the setting and
  // that empty kind.
  const std::optional<gamepad::PadStyle> kind =
      in.pads != nullptr ? in.pads->kind : std::optional<gamepad::PadStyle>{};

  status_rows(controller_status(in.pads), s.pad_deadzone, geometry.width);
  controller_space(10);
  menus::look::section_header("LAYOUT PRESET");
  preset_buttons(s.pad, captures, geometry.width);
  controller_space(8);
  label_style_section(s, kind, geometry);
  controller_space(12);
  menus::look::section_header("STICK & GYRO AIM");
  aim_section(s, geometry, in.actions);
  controller_space(12);
  menus::look::section_header("SPRINT & DODGE (ON FOOT)");
  pad_sprint_section(s, geometry);
  controller_space(12);
  menus::look::section_header("ACTION BINDINGS");
  pad_action_rows(geometry, s.pad, label_style(s.pad_labels, kind), captures);
  controller_space(8);
  // Built after the rows, so it reflects a sprint button or mode changed in this same frame.
  muted_note(controller_note(s));
}

}  // namespace velmor::qel_options
