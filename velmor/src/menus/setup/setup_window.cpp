// The setup window's frame, its busy and idle forms and the storage card.
#include "velmor/src/menus/setup/setup_window.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "qel-common/src/rom_validation.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/kit/card.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/kit/layout.hpp"
#include "velmor/src/menus/kit/text_style.hpp"
#include "velmor/src/menus/look/flat_button.hpp"
#include "velmor/src/menus/look/hover_text.hpp"
#include "velmor/src/menus/look/light_panel.hpp"
#include "velmor/src/menus/look/ornaments.hpp"
#include "velmor/src/menus/look/palette.hpp"
#include "velmor/src/menus/overlay/menu_fade.hpp"

namespace velmor::menus {
namespace {

namespace action = app::action;

constexpr ImU32 BACKDROP = IM_COL32(0x12, 0x10, 0x16, 0xFF);
constexpr ImU32 NOTE = IM_COL32(0x4C, 0x44, 0x3E, 0xFF);
constexpr ImU32 PROBLEM_FILL = IM_COL32(0xFC, 0xE8, 0xE8, 0xFF);
constexpr ImU32 DROP_FILL = IM_COL32(0xE8, 0xF4, 0xFF, 0xFF);
constexpr ImU32 DROP_STROKE = IM_COL32(0x54, 0x6E, 0xF0, 0xFF);
constexpr float PADDING = 20.0F;

constexpr ImGuiWindowFlags WINDOW_FLAGS =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;

void gap(float height) {
  ImGui::Dummy(ImVec2(0, height));
}

float on_32nds(float x) {
  return std::round(x * 32) / 32;
}

// Text in a colour and style, wrapped where the enclosing box says.
void label(std::string_view text, ImU32 colour, kit::TextStyle style = kit::BODY) {
  const auto scope = kit::text_scope(style);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colour));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

void centred_label(std::string_view text, ImU32 colour, kit::TextStyle style) {
  const float width = kit::text_size(style, text).x;
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0F, (avail - width) / 2));
  const auto scope = kit::text_scope(style);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colour));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

// A framed box across the available width around the content.
void box(ImU32 fill, ImU32 stroke, float stroke_width, kit::Margins margins,
         const std::function<void()>& content) {
  const float inner = ImGui::GetContentRegionAvail().x - margins.left - margins.right;
  (void)kit::card({.fill = look::painted(fill),
                   .stroke = look::painted(stroke),
                   .stroke_width = stroke_width,
                   .radius = 6.0F,
                   .margins = margins,
                   .shadow = std::nullopt},
                  [&] {
                    ImGui::Dummy(ImVec2(inner, 0));
                    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner);
                    content();
                    ImGui::PopTextWrapPos();
                  });
}

void problem_box(const qel::RomProblem& problem) {
  box(PROBLEM_FILL, look::RED, 1.5F, {10, 10, 10, 10}, [&] {
    label(problem.title, look::RED, {TextFace::bold, 14.0F});
    gap(4);
    for (const std::string& paragraph : problem.paragraphs) {
      if (paragraph.empty()) {
        gap(4);
      } else {
        label(paragraph, look::INK);
      }
    }
  });
}

void drop_hint() {
  box(DROP_FILL, DROP_STROKE, 1.5F, {8, 8, 8, 8},
      [] { centred_label("Drop ROM file to import and launch", look::INK, kit::STRONG); });
}

void storage_card(const SetupInputs& in, app::UiState& ui, app::seams::UiActions& actions) {
  using storage::StorageMode;
  box(look::PAPER_HOVER, look::PARCHMENT, 1.0F, {12, 12, 9, 9}, [&] {
    const bool custom = in.storage_mode == StorageMode::Custom;
    bool portable = in.storage_mode == StorageMode::Portable;
    {
      const auto scope = kit::disabled_scope(custom || in.portable_forced);
      const auto strong = kit::text_scope(kit::STRONG);
      if (ImGui::Checkbox("Portable / Local mode (keep game data & saves next to app)",
                          &portable)) {
        actions.emplace_back(action::SetPortable{portable});
      }
      kit::note_item("portable");
    }
    if (custom || in.portable_forced) {
      const char* note = custom ? "Storage folder set via --data."
                                : "Portable / Local mode enabled via --portable.";
      label(note, look::MUTED, {TextFace::oblique, 13.0F});
      kit::note_item(note);
    }
    if (in.data_folder) {
      gap(3);
      label(fmt::format("Data folder: {}", *in.data_folder), look::MUTED,
            {TextFace::regular, 11.5F});
      if (ImGui::IsItemHovered()) look::hover_text(*in.data_folder);
    }
    if (ui.portable_error) {
      gap(4);
      label(*ui.portable_error, look::RED, {TextFace::bold, 11.5F});
    }
  });
}

// A 2 px strip across the content with a parchment line through it, 12 px in from each end.
void divider() {
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, 2));
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x + 12, at.y + 1),
                                      ImVec2(at.x + width - 12, at.y + 1),
                                      look::painted(look::PARCHMENT), 1.0F);
}

void busy_form(const SetupBusy& busy, const SetupInputs& in) {
  label(busy.stage, look::INK, {TextFace::bold, 14.0F});
  gap(8);
  const float fraction = std::isfinite(busy.fraction) ? std::clamp(busy.fraction, 0.0F, 1.0F) : 0;
  ImGui::ProgressBar(fraction, ImVec2(ImGui::GetContentRegionAvail().x, 0));
  kit::note_item("progress");
  gap(8);
  label(busy.detail, look::INK);
  gap(6);
  label(
      "This one-time setup compiles the native PC executable cache; future launches boot "
      "straight into the game.",
      NOTE);
  gap(4);
  if (in.request_redraw) in.request_redraw();
}

void idle_form(const SetupIdle& idle, const SetupInputs& in, app::UiState& ui,
               app::seams::UiActions& actions) {
  label(
      "Provide a decrypted USA copy of Cinderwing: Vigilant (.3ds, .cci, or .cia) to import and "
      "launch.",
      look::INK);
  gap(4);
  label(
      "Drag and drop your ROM onto this window or choose a file below. It will be copied into "
      "app data once so you don't need to keep the original file around.",
      NOTE);
  gap(14);
  if (idle.problem != nullptr) {
    problem_box(*idle.problem);
    gap(12);
  }
  if (idle.file_hovering) {
    drop_hint();
    gap(12);
  }
  const float avail = ImGui::GetContentRegionAvail().x;
  const float choose = std::min(avail, 390.0F);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + on_32nds(std::max(0.0F, (avail - choose) / 2)));
  if (look::flat_button("Select Decrypted USA ROM (.3ds / .cci / .cia)...", choose, 38, true)
          .clicked) {
    actions.emplace_back(action::ChooseRom{});
  }
  gap(14);
  storage_card(in, ui, actions);
  gap(16);
  divider();
  gap(12);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + on_32nds(std::max(0.0F, (avail - 270) / 2)));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, ImGui::GetStyle().ItemSpacing.y));
  const bool settings = look::flat_button("Settings", 128, 32, false).clicked;
  ImGui::SameLine(0, 14);
  const bool quit = look::flat_button("Quit", 128, 32, false).clicked;
  ImGui::PopStyleVar();
  if (settings) ui.settings_open = true;
  if (quit) actions.emplace_back(action::Quit{});
  gap(4);
}

// The ornaments 7 px inside the frame's top corners.
void flourishes(ImVec2 content_min, float content_max_x) {
  ImDrawList& list = *ImGui::GetWindowDrawList();
  list.PushClipRectFullScreen();
  look::paint_flourish(list, ImVec2(content_min.x - 13, content_min.y - 13), +1, 36);
  look::paint_flourish(list, ImVec2(content_max_x + 13, content_min.y - 13), -1, 36);
  list.PopClipRect();
}

}  // namespace

float setup_window_width(float screen_width) {
  return std::clamp(screen_width - 32, 280.0F, 560.0F);
}

app::seams::UiActions show_setup_window(const SetupInputs& in, app::UiState& ui) {
  app::seams::UiActions actions;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display, BACKDROP);

  const float t = menu_fade(ui, in.console_style, in.request_redraw);
  const float o = std::clamp(1 - 2 * t, 0.0F, 1.0F);
  if (o <= 0.01F) return actions;
  const float width = setup_window_width(display.x);
  const float content_height = std::max(display.y - 32 - 40, 180.0F);
  const float slide = t * -std::clamp(0.24F * display.x, 120.0F, 300.0F);

  ImGui::SetNextWindowPos(ImVec2(display.x / 2 + slide, display.y / 2), ImGuiCond_Always,
                          ImVec2(0.5F, 0.5F));
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0),
                                      ImVec2(width, content_height + 2 * PADDING));
  ImGuiWindowFlags flags = WINDOW_FLAGS;
  if (o < 0.95F) flags |= ImGuiWindowFlags_NoInputs;
  {
    const look::PanelWindowStyle frame;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(PADDING, PADDING));
    const bool open =
        ImGui::Begin("Cinderwing: Vigilant Rurodiriro Setup###qel setup", nullptr, flags);
    ImGui::PopStyleVar();
    if (open) {
      look::window_frame(o);
      const look::LightPanel panel(o, look::PanelKind::pause);
      // The spaces between the items are the layout's own.
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
      ImGui::PushTextWrapPos(0.0F);
      const ImRect content = ImGui::GetCurrentWindow()->ContentRegionRect;
      const ImVec2 title_at = ImGui::GetCursorScreenPos();
      const float avail = ImGui::GetContentRegionAvail().x;
      ImGui::Dummy(ImVec2(avail, 44));
      look::paint_title(*ImGui::GetWindowDrawList(), "CINDERWING: VIGILANT", title_at.x + avail / 2,
                        title_at.y, 1.0F);
      centred_label("Cinderwing: Vigilant Rurodiriro Setup", look::INK, {TextFace::bold, 15.0F});
      gap(12);
      if (const auto* busy = std::get_if<SetupBusy>(&in.status)) {
        busy_form(*busy, in);
      } else {
        idle_form(std::get<SetupIdle>(in.status), in, ui, actions);
      }
      flourishes(content.Min, content.Max.x);
      ImGui::PopTextWrapPos();
      ImGui::PopStyleVar();
    }
    ImGui::End();
  }
  return actions;
}

}  // namespace velmor::menus
