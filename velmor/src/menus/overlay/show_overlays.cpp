// The overlay areas and the pause window's frame.
#include "velmor/src/menus/overlay/show_overlays.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/kit/text_style.hpp"
#include "velmor/src/menus/look/light_panel.hpp"
#include "velmor/src/menus/overlay/menu_fade.hpp"
#include "velmor/src/menus/pause/pause_menus.hpp"

namespace velmor::menus {
namespace {

// Draws what lies over the running game: the toast, the fast-forward and fps labels and, while
// paused, one of two pause windows. The labels share one helper and take no input; the pause
// windows append the user's choices to the list that show_overlays returns. The console-style
// window is moved and faded by the shared fade clock, the desktop one simply disappears while the
// options are open.
constexpr ImGuiWindowFlags AREA_FLAGS =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_AlwaysAutoResize |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
    ImGuiWindowFlags_NoInputs;

constexpr ImGuiWindowFlags FIXED_WINDOW =
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;

// A label in an area framed as the theme's popups are.
void area(const char* id, ImVec2 position, ImVec2 pivot, const std::string& label, bool mono) {
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushStyleColor(ImGuiCol_WindowBg, style.Colors[ImGuiCol_PopupBg]);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, style.PopupRounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, style.PopupBorderSize);
  ImGui::SetNextWindowPos(position, ImGuiCond_Always, pivot);
  if (ImGui::Begin(id, nullptr, AREA_FLAGS)) {
    if (mono) {
      const auto scope = kit::text_scope(kit::MONO);
      ImGui::TextUnformatted(label.c_str());
    } else {
      ImGui::TextUnformatted(label.c_str());
    }
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
}

void show_toast(OverlayInputs& in, ImVec2 display) {
  app::UiState& ui = *in.ui;
  if (!ui.toast) return;
  // A toast without a time counts as posted now, and a time ahead of now gives an age of zero, not
  // a negative one.
  const auto posted = ui.toast_at.value_or(in.now);
  const auto age = posted > in.now ? std::chrono::steady_clock::duration::zero() : in.now - posted;
  if (age >= TOAST_LIFE) {
    ui.toast.reset();
    ui.toast_at.reset();
    return;
  }
  area("toast", ImVec2(display.x / 2, 8), ImVec2(0.5F, 0), *ui.toast, false);
  // Keeps frames coming, so that the toast expires even when nothing else causes a redraw.
  if (in.request_redraw) in.request_redraw();
}

void console_pause(OverlayInputs& in, ImVec2 display, app::seams::UiActions& actions) {
  // Called before the early return below, because this call is what moves the clock while the
  // window is invisible.
  const float f = menu_fade(*in.ui, true, in.request_redraw);
  // The window fades out over the first half of the movement: a fade of 0.25 leaves 0.5, and from
  // 0.495 on it is not drawn.
  const float v = std::clamp(1 - 2 * f, 0.0F, 1.0F);
  if (v <= 0.01F) return;
  const float width = console_pause_width(display.x);
  ImGui::SetNextWindowPos(ImVec2(display.x / 2 - console_pause_offset(display.x, f), display.y / 2),
                          ImGuiCond_Always, ImVec2(0.5F, 0.5F));
  // Equal minimum and maximum fix the width, while the height still fits the content.
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, FLT_MAX));
  ImGuiWindowFlags flags = FIXED_WINDOW | ImGuiWindowFlags_NoTitleBar;
  // Once the fade has passed 0.025 the window ignores input, so a menu on its way out takes no
  // clicks.
  if (v < 0.95F) flags |= ImGuiWindowFlags_NoInputs;
  const look::PanelWindowStyle frame;
  // Only the part from ### on forms the window's ID.
  if (ImGui::Begin("Paused###qel paused", nullptr, flags)) {
    look::window_frame(v);
    pause_menu_console({.visibility = v,
                        .width = width,
                        .native_code = in.native_code,
                        .game_line = in.game_line,
                        .slot_description = in.slot_description},
                       *in.ui, actions);
  }
  ImGui::End();
}

void desktop_pause(OverlayInputs& in, ImVec2 display, app::seams::UiActions& actions) {
  if (in.ui->options_open) return;
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always,
                          ImVec2(0.5F, 0.5F));
  if (ImGui::Begin("Paused", nullptr, FIXED_WINDOW)) {
    pause_menu_desktop({.native_code = in.native_code,
                        .game_line = in.game_line,
                        .slot_description = in.slot_description,
                        .jobs = in.jobs},
                       *in.ui, actions);
  }
  ImGui::End();
}

}  // namespace

float console_pause_width(float screen_width) {
  // Leaves 16 pixels on each side within the limits: a screen of 400 gives 368, one of 1280 gives
  // 390.
  return std::clamp(screen_width - 32, 280.0F, 390.0F);
}

float console_pause_offset(float screen_width, float fade) {
  // How far the window slides left: at a width of 1280, 0.24 of it is 307.2, capped to 300, so a
  // fade of 0.5 moves it by 150.
  return fade * std::clamp(0.24F * screen_width, 120.0F, 300.0F);
}

app::seams::UiActions show_overlays(OverlayInputs& in) {
  app::seams::UiActions actions;
  if (in.ui == nullptr) return actions;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  show_toast(in, display);
  if (in.fast_forward) {
    area("fast forward", ImVec2(display.x - 8, 8), ImVec2(1, 0), "\u00BB fast forward", true);
  }
  if (in.show_fps) {
    // lround has no defined result for infinity or NaN, so these show as 0.
    area("fps", ImVec2(8, 8), ImVec2(0, 0),
         fmt::format("{} fps", std::isfinite(in.fps) ? std::lround(in.fps) : 0L), true);
  }
  if (in.ui->paused) {
    if (in.console_style) {
      console_pause(in, display, actions);
    } else {
      desktop_pause(in, display, actions);
    }
  }
  return actions;
}

}  // namespace velmor::menus
