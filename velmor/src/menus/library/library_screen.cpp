// Two fixed windows under every other menu: the bar at the top edge, as tall as its row, and
// the panel over the rest; neither moves, resizes or takes the focus.
#include "velmor/src/menus/library/library_screen.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "velmor/src/app/ui_action.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/kit/layout.hpp"
#include "velmor/src/menus/kit/text_style.hpp"

namespace velmor::menus::library {
namespace {

// Draws the library's two windows and gathers the frame's clicks into one list of actions for the
// caller. show_library_bar draws the bar first, since the panel starts where the bar ends, brings
// the background picture up to date and then hands settings, entries and jobs to show_game_panel.
// The panel shows one of four states, and the list of cards only when a folder is set, no scan
// runs and entries are there. The settings and room windows are opened through flags in the app,
// without an action.
constexpr ImGuiWindowFlags FIXED_WINDOW =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
    ImGuiWindowFlags_NoFocusOnAppearing;
constexpr float BAR_SPACE = 6;
constexpr const char* CHOOSE_FOLDER = "Choose folder\u2026";

float bar_button_width(const char* label) {
  return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
}

bool bar_button(kit::RtlCell& cell, const char* label) {
  cell.place(bar_button_width(label));
  const bool clicked = ImGui::Button(label);
  kit::note_item(label);
  return clicked;
}

// The bar's row; its height in points.
void bar_row(app::App& app, app::seams::UiActions& actions) {
  {
    const kit::TextScope heading(kit::HEADING);
    ImGui::TextUnformatted("Velmor");
  }
  kit::note_item("Velmor");
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  kit::note_item("bar separator");
  ImGui::SameLine();
  const settings::OptionalPath& games = app.settings.games;
  if (games) {
    const std::string text = games->string();
    ImGui::TextUnformatted(text.c_str());
    kit::note_item("games folder");
  } else {
    ImGui::PushStyleColor(ImGuiCol_Text, kit::weak_text_colour());
    ImGui::TextUnformatted("no games folder yet");
    ImGui::PopStyleColor();
    kit::note_item("no games folder yet");
  }
  ImGui::SameLine();
  // The rest of the row, filled from the right, so Settings stands at the edge and Choose folder
  // furthest in.
  kit::RtlCell cell(std::max(ImGui::GetContentRegionAvail().x, 1.0F));
  if (bar_button(cell, "Settings")) app.ui.settings_open = true;
  if (bar_button(cell, "Multiplayer")) app.ui.room_open = true;
  {
    // Without a folder there is nothing to scan again, so Refresh is greyed out; the braces end
    // the scope before the next button.
    const auto disabled = kit::disabled_scope(!games);
    if (bar_button(cell, "Refresh")) actions.emplace_back(app::action::RescanLibrary{});
  }
  if (bar_button(cell, CHOOSE_FOLDER)) actions.emplace_back(app::action::ChooseGamesFolder{});
}

void centred(float width) {
  const float avail = ImGui::GetContentRegionAvail().x;
  // With 400 free and a width of 100 the cursor moves 150; a text wider than the window starts at
  // the left and not outside it.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max((avail - width) / 2, 0.0F));
}

void paint_background(const ShownPicture& picture, float opacity) {
  ImGuiWindow& window = *ImGui::GetCurrentWindow();
  const ImRect area = window.Rect();
  const CoverUv uv =
      background_uv(picture.width, picture.height, area.GetWidth(), area.GetHeight());
  // The kit premultiplies what ImGui draws: white at alpha a is the premultiplied (a, a, a, a).
  const ImU32 tint = IM_COL32(255, 255, 255, background_alpha(opacity));
  // The false replaces the current clip rectangle and doesn't narrow it, so the picture fills the
  // window's padding too.
  window.DrawList->PushClipRect(area.Min, area.Max, false);
  window.DrawList->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(picture.key)),
                            area.Min, area.Max, ImVec2(uv.u0, uv.v0), ImVec2(uv.u1, uv.v1), tint);
  window.DrawList->PopClipRect();
}

}  // namespace

CoverUv background_uv(std::uint32_t width, std::uint32_t height, float rect_width,
                      float rect_height) {
  // Both ratios are kept from dividing by zero. A 1600x900 picture in a square window has p = 1.78
  // and r = 1, so r / p = 0.5625 and u runs from 0.21875 to 0.78125: the full height shows and the
  // sides are cut evenly.
  const double p = static_cast<double>(std::max<std::uint32_t>(width, 1)) /
                   static_cast<double>(std::max<std::uint32_t>(height, 1));
  const double r =
      static_cast<double>(rect_width) / std::max(static_cast<double>(rect_height), 1.0);
  CoverUv uv;
  if (r > p) {
    uv.v0 = static_cast<float>((1 - p / r) / 2);
    uv.v1 = static_cast<float>((1 + p / r) / 2);
  } else {
    uv.u0 = static_cast<float>((1 - r / p) / 2);
    uv.u1 = static_cast<float>((1 + r / p) / 2);
  }
  return uv;
}

std::uint8_t background_alpha(float opacity) {
  // NaN passes through clamp unchanged, so it is made 0 first; 0.5 gives 127.5, rounded to 128.
  const float o = std::clamp(std::isnan(opacity) ? 0.0F : opacity, 0.0F, 1.0F);
  return static_cast<std::uint8_t>(std::lround(o * 255.0F));
}

void show_game_panel(const GamePanel& panel, LibraryIcons& icons, kit::TextureStore& textures,
                     app::seams::UiActions& actions) {
  if (panel.background) paint_background(*panel.background, panel.settings.background_opacity);
  if (!panel.settings.games) {
    ImGui::Dummy(ImVec2(0, ImGui::GetContentRegionAvail().y / 3));
    const char* ask = "Pick the folder your games are in to see them here.";
    centred(ImGui::CalcTextSize(ask).x);
    ImGui::TextUnformatted(ask);
    kit::note_item(ask);
    centred(bar_button_width(CHOOSE_FOLDER));
    if (ImGui::Button(CHOOSE_FOLDER)) actions.emplace_back(app::action::ChooseGamesFolder{});
    // Logged under a name of its own, as the bar has a button with the same label.
    kit::note_item("panel choose folder");
    return;
  }
  if (panel.scanning) {
    const float radius = ImGui::GetTextLineHeight() / 2;
    kit::spinner(radius, 2.0F, ImGui::GetColorU32(ImGuiCol_Text));
    kit::note_item("spinner");
    ImGui::SameLine();
    ImGui::TextUnformatted("Looking for games\u2026");
    kit::note_item("Looking for games\u2026");
    return;
  }
  if (panel.entries.empty()) {
    ImGui::TextUnformatted("No .3ds, .cci, .cxi or .cia files in that folder.");
    kit::note_item("No .3ds, .cci, .cxi or .cia files in that folder.");
    return;
  }
  ImGui::BeginChild("games");
  for (std::size_t i = 0; i < panel.entries.size(); ++i) {
    const app::seams::LibraryEntry& entry = panel.entries[i];
    const app::seams::RecompileJob* job = nullptr;
    // The first job of the title wins, and two dumps of one title get the same job; the pointer is
    // only borrowed for this call.
    for (const auto& candidate : panel.jobs) {
      if (candidate && candidate->id() == entry.title_id) {
        job = candidate.get();
        break;
      }
    }
    show_library_entry(
        LibraryCard{
            .entry = entry, .index = i, .job = job, .background = panel.background.has_value()},
        icons, textures, actions);
  }
  ImGui::EndChild();
}

app::seams::UiActions show_library_bar(app::App& app, kit::TextureStore& textures,
                                       const std::function<void()>& request_redraw) {
  app::seams::UiActions actions;
  // Before any card is drawn, so that the icons are made again from the new entries and not found
  // under an old path.
  if (app.library.changed) app.library_icons.clear();

  const ImGuiViewport& viewport = *ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport.WorkPos);
  // A height of 0 leaves it to the auto-resize, while the width stays as set.
  ImGui::SetNextWindowSize(ImVec2(viewport.WorkSize.x, 0));
  float bar_bottom = viewport.WorkPos.y;
  if (ImGui::Begin("library bar", nullptr, FIXED_WINDOW | ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::Dummy(ImVec2(0, BAR_SPACE));
    bar_row(app, actions);
    ImGui::Dummy(ImVec2(0, BAR_SPACE));
  }
  {
    // Outside the if: the bar's rectangle is needed for the panel even when Begin returns false,
    // and End must follow either way.
    ImGuiWindow& bar = *ImGui::GetCurrentWindow();
    bar_bottom = bar.Rect().Max.y;
    bar.DrawList->PushClipRectFullScreen();
    bar.DrawList->AddLine(ImVec2(bar.Rect().Min.x, bar_bottom - 0.5F),
                          ImVec2(bar.Rect().Max.x, bar_bottom - 0.5F),
                          ImGui::GetColorU32(ImGuiCol_Separator));
    bar.DrawList->PopClipRect();
  }
  ImGui::End();

  const std::optional<ShownPicture> picture =
      update_library_background(app, textures, request_redraw);

  ImGui::SetNextWindowPos(ImVec2(viewport.WorkPos.x, bar_bottom));
  // In a work area 720 high from 0, a bar ending at 40 leaves 680; the floor of 1 keeps a tiny
  // window from giving a height of 0, which ImGui takes as auto-fit.
  ImGui::SetNextWindowSize(ImVec2(
      viewport.WorkSize.x, std::max(viewport.WorkPos.y + viewport.WorkSize.y - bar_bottom, 1.0F)));
  if (ImGui::Begin("library", nullptr, FIXED_WINDOW)) {
    show_game_panel(GamePanel{.background = picture,
                              .settings = app.settings,
                              .scanning = app.library.scan.has_value(),
                              .entries = app.library.entries,
                              .jobs = app.recompile_jobs},
                    app.library_icons, textures, actions);
  }
  ImGui::End();
  return actions;
}

}  // namespace velmor::menus::library
