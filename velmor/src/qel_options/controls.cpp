// The Controls category's sections and the binding requests it applies.
#include "velmor/src/qel_options/controls.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/kit/card.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/look/flat_button.hpp"
#include "velmor/src/menus/look/palette.hpp"
#include "velmor/src/qel_options/bindings/binding_label.hpp"
#include "velmor/src/qel_options/bindings/sprint_mode_options.hpp"
#include "velmor/src/qel_options/page_geometry.hpp"
#include "velmor/src/qel_options/row_controls.hpp"
#include "velmor/src/qel_options/show_page.hpp"
#include "velmor/src/qel_options/value_lists.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::qel_options {
namespace {

using menus::look::painted;

constexpr std::string_view FIXED_SHORTCUTS =
    " \u00B7 H = Hide Pause Bottom \u00B7 1 / 2 / 3 = Aim Mode \u00B7 Tab = Fast Forward \u00B7 F9 "
    "= "
    "Cycle Layout \u00B7 F11 = Fullscreen \u00B7 Esc = Menu";

constexpr std::array<KeyRow, 15> COMBAT_ROWS = {{{12, "Move Forward (Circle Up)"},
                                                 {13, "Move Backward (Circle Down)"},
                                                 {14, "Move Left (Circle Left)"},
                                                 {15, "Move Right (Circle Right)"},
                                                 {23, "Sprint / Dodge"},
                                                 {4, "Fire / Attack (L)"},
                                                 {16, "Fire / Attack Alt (ZL)"},
                                                 {5, "Z-Target / Level Camera (R)"},
                                                 {24, "Free Camera Pan (Hold)"},
                                                 {25, "Center Camera"},
                                                 {3, "Center Reticle (Y)"},
                                                 {8, "Alt Fire / D-Pad Up (D-Up)"},
                                                 {9, "Use Power (D-Down)"},
                                                 {10, "Previous Power (D-Left)"},
                                                 {11, "Next Power (D-Right)"}}};
constexpr std::array<KeyRow, 6> MENU_ROWS = {{{22, "Toggle Bottom Screen"},
                                              {0, "Confirm / Special (A)"},
                                              {1, "Cancel / Dismount (B)"},
                                              {2, "Menu / Dodge (X)"},
                                              {6, "Pause (Start)"},
                                              {7, "Select"}}};
constexpr std::array<KeyRow, 5> EXTRA_ROWS = {{{17, "Fire / Attack Alt (ZR)"},
                                               {18, "C-Stick Up"},
                                               {19, "C-Stick Down"},
                                               {20, "C-Stick Left"},
                                               {21, "C-Stick Right"}}};

void controls_space(float height) {
  ImGui::Dummy(ImVec2(0, height));
}

void text_line(ImU32 colour, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colour));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

void shortcut_card(const settings::Settings& s, float width) {
  const menus::kit::Card style{.fill = painted(IM_COL32(0xEA, 0xE0, 0xCF, 0xFF)),
                               .stroke = painted(menus::look::PARCHMENT),
                               .stroke_width = 1.2F,
                               .radius = 6,
                               .margins = {12, 12, 8, 8},
                               .shadow = std::nullopt};
  const float inner = std::max(width - 24, 1.0F);
  (void)menus::kit::card(style, [&] {
    ImGui::Dummy(ImVec2(inner, 0));
    text_line(menus::look::INK, "Mouse & Fixed Shortcuts");
    controls_space(2);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner);
    text_line(menus::look::MUTED,
              "Mouse Move = Aim / Turn \u00B7 Scroll = Cycle Powers (all mouse buttons & scroll "
              "wheel are rebindable below)");
    text_line(menus::look::MUTED, shortcut_line(s.sprint_mode, s.keys));
    ImGui::PopTextWrapPos();
  });
}

void mouse_aim_section(settings::Settings& s, const PageGeometry& geometry) {
  const float c = geometry.control;
  settings_grid("qel_mouse_aim", geometry, [&] {
    setting_row("Aim speed (Air battles)", "Reticle sensitivity in air battles.", [&] {
      (void)float_slider("Aim speed (Air battles)", c, s.air_aim_speed, 0.1F, 3.0F,
                         factor_text(s.air_aim_speed));
    });
    setting_row("Aim speed (Land battles)", "Camera turn sensitivity in land battles.", [&] {
      (void)float_slider("Aim speed (Land battles)", c, s.land_aim_speed, 0.1F, 5.0F,
                         factor_text(s.land_aim_speed));
    });
    setting_row("Invert Air aim", "Invert horizontal or vertical mouse aim in air battles.",
                [&] { (void)invert_pair(s.invert_air_aim_x, s.invert_air_aim_y); });
    setting_row("Invert Land aim", "Invert horizontal or vertical mouse aim in land battles.",
                [&] { (void)invert_pair(s.invert_land_aim_x, s.invert_land_aim_y); });
    setting_row("Expanded vertical look (Land)",
                "Allow looking +10 deg higher and lower on foot (vs original 3DS stylus box "
                "limits).",
                [&] { (void)check_box("Expanded vertical look (Land)", s.expand_land_pitch); });
  });
}

void keyboard_sprint_section(settings::Settings& s, const PageGeometry& geometry) {
  settings_grid("qel_kb_sprint_mode", geometry, [&] {
    setting_row("Sprint / Dodge mode",
                "Keyboard & Mouse sprint mode (independent of Controller). Classic uses WASD "
                "snap. Dedicated Button (Hold / Toggle) disables accidental snap dashes on foot "
                "and maps dashing & sprinting to the Sprint / Dodge binding below.",
                [&] {
                  (void)combo_box("qel_kb_sprint_mode_combo", geometry.control,
                                  entry_text(s.sprint_mode),
                                  [&] { return sprint_mode_options(s.sprint_mode); });
                });
  });
}

}  // namespace

std::string shortcut_line(settings::SprintMode mode, const settings::Keys& keys) {
  if (mode == settings::SprintMode::Classic) return "Shift = Walk" + std::string(FIXED_SHORTCUTS);
  return binding_label(keys.sprint) + " = Sprint / Dodge (On Foot)" + std::string(FIXED_SHORTCUTS);
}

void keyboard_rows(const char* id, const PageGeometry& geometry, std::span<const KeyRow> rows,
                   settings::Keys& keys, Captures captures, BindingRequests& requests) {
  settings_grid(id, geometry, [&] {
    for (const KeyRow& row : rows) {
      if (row.slot >= settings::Keys::SLOT_COUNT) continue;
      setting_row(row.label, nullptr, [&] {
        const bool waiting = captures.key == row.slot;
        const settings::Binding binding = keys.slot(row.slot);
        binding_button_with_clear(waiting ? PAGE_KEY_WAITING : binding_label(binding), waiting,
                                  row.slot, binding, captures, requests);
      });
    }
  });
}

void controls_category(const PageInputs& in, const PageGeometry& geometry) {
  settings::Settings& s = in.settings;
  app::UiState& ui = in.ui;
  const std::optional<std::size_t> waiting_at_start = ui.key_rebind;
  const Captures captures{ui.key_rebind, ui.pad_rebind};

  shortcut_card(s, geometry.width);
  controls_space(10);
  menus::look::section_header("MOUSE AIM");
  mouse_aim_section(s, geometry);
  controls_space(12);
  menus::look::section_header("SPRINT & DODGE (ON FOOT)");
  keyboard_sprint_section(s, geometry);

  BindingRequests requests;
  controls_space(12);
  menus::look::section_header("MOVEMENT & COMBAT");
  keyboard_rows("qel_kb_combat", geometry, COMBAT_ROWS, s.keys, captures, requests);
  controls_space(12);
  menus::look::section_header("MENUS & SCREENS");
  keyboard_rows("qel_kb_menus", geometry, MENU_ROWS, s.keys, captures, requests);
  controls_space(10);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(menus::look::INK));
  const bool extra =
      ImGui::CollapsingHeader("Extra 3DS Buttons (ZR / C-Stick)###qel_kb_extra_header");
  ImGui::PopStyleColor();
  menus::kit::note_item("qel_kb_extra_header");
  if (extra) {
    controls_space(4);
    keyboard_rows("qel_kb_extra", geometry, EXTRA_ROWS, s.keys, captures, requests);
  }
  if (requests.left_click_request) {
    s.keys.set_binding(*requests.left_click_request,
                       settings::Binding::of(settings::BindingKind::MouseLeft));
  }
  if (requests.clear_request) s.keys.set_binding(*requests.clear_request, settings::Binding{});

  controls_space(10);
  if (menus::look::flat_button("Reset Default Keys", 160, 28, false).clicked) {
    s.keys = settings::Keys{};
    ui.key_rebind.reset();
  }
  // The left button is the page's own: a click outside the rows while a slot waits binds it.
  // Taken on the release, as the buttons are, so the press that started the capture is not it.
  if (ui.key_rebind && ui.key_rebind == waiting_at_start && !requests.row_activity &&
      ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
      !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left)) {
    s.keys.set_binding(*std::exchange(ui.key_rebind, std::nullopt),
                       settings::Binding::of(settings::BindingKind::MouseLeft));
  }
  controls_space(4);
  muted_note(
      "Press Esc to cancel. Press any key, mouse button (LMB, RMB, Middle, Mouse 4/5+), or scroll "
      "wheel to bind.");
}

}  // namespace velmor::qel_options
