// The per-redraw GUI frame: the window's input with the navigation additions, every menu
// window in its fixed order, and the GUI's output as the presenter's overlay frame.
#include "velmor/src/app/ui_frame.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <imgui.h>

#include <iterator>
#include <utility>

#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/menu_ui.hpp"
#include "velmor/src/menus/notices.hpp"
#include "velmor/src/menus/ui_meshes.hpp"

namespace velmor::app {
namespace {

// Runs the menus once for a redraw and turns what they drew into an overlay frame.
// App::run_ui_frame opens the GUI frame, lets draw_ui call the windows, closes it and then
// collects texture changes and meshes, so windows draw only between begin_frame and end_frame.
// Requests travel apart from the picture: they are moved to the end of frame.actions in drawing
// order. Nothing here empties that list, so the caller clears it between frames.
void append_actions(seams::UiActions& actions, seams::UiActions added) {
  actions.insert(actions.end(), std::make_move_iterator(added.begin()),
                 std::make_move_iterator(added.end()));
}

// Keeps the first request and drops the others, so {9, 10} adds only 9. The check comes first
// because front() of an empty vector is undefined.
void append_at_most_one(seams::UiActions& actions, seams::UiActions added) {
  if (!added.empty()) actions.push_back(std::move(added.front()));
}

}  // namespace

std::vector<ScreenRect> collect_present_entries(
    std::span<const std::optional<ScreenRect>> entries) {
  std::vector<ScreenRect> present;
  for (const std::optional<ScreenRect>& entry : entries) {
    if (entry) present.push_back(*entry);
  }
  return present;
}

std::vector<CheatRow> build_overlay_rows(std::span<const core::cheats::Cheat> records) {
  std::vector<CheatRow> rows;
  rows.reserve(records.size());
  for (const core::cheats::Cheat& record : records) {
    rows.push_back({.name = record.name,
                    .code = fmt::format("{}", fmt::join(record.lines, "\n")),
                    .enabled = record.enabled,
                    .enhancement = record.enhancement,
                    .notes = fmt::format("{}", fmt::join(record.notes, "\n"))});
  }
  return rows;
}

UiFrame App::run_ui_frame(menus::MenuUi& ui, platform::sdl::Window& window,
                          MenuFrameInputs& frame) {
  ui.begin_frame();
  draw_ui(frame, ui);
  const ImDrawData& data = ui.end_frame();
  const platform::sdl::Size size = window.inner_size();
  UiFrame out;
  if (auto atlas = ui.take_atlas_update()) out.texture_updates.push_back(std::move(*atlas));
  ui.textures.take(out.texture_updates, out.texture_frees);
  // The draw data is only a reference into the GUI, so it is converted here into meshes that the
  // returned frame owns.
  out.meshes = menus::ui_meshes(data, ui.pixels_per_point, size.width, size.height);
  return out;
}

void App::draw_ui(MenuFrameInputs& frame, menus::MenuUi& ui) {
  seams::MenuWindows drawn_by_none;
  // Without windows from the caller the calls go to a plain local MenuWindows, which spares each
  // call a null check.
  seams::MenuWindows& windows = frame.windows != nullptr ? *frame.windows : drawn_by_none;

  if (frame.warm_up.shown) {
    menus::show_warmup_notice(frame.warm_up.percent, [&ui] { ui.window().request_redraw(); });
  }
  if (frame.bottom_screen_hint) menus::show_hide_hint();
  if (!frame.screens.empty() && !frame.controls_overlay_suppressed) {
    // A scale of zero or less counts as 1, which keeps the division defined. At a scale of 2, an
    // edge at pixel 800 becomes point 400.
    const float ppp = ui.pixels_per_point > 0 ? ui.pixels_per_point : 1.0F;
    std::vector<ScreenRect> points;
    points.reserve(frame.screens.size());
    for (const ScreenRect& r : frame.screens) {
      points.push_back({r.min_x / ppp, r.min_y / ppp, r.max_x / ppp, r.max_y / ppp});
    }
    append_actions(frame.actions, windows.show_controls_page(points, frame));
  }
  if (!frame.in_game) {
    append_actions(frame.actions, frame.setup_needed ? windows.show_setup_window(frame)
                                                     : windows.show_library_bar(frame));
  } else {
    append_actions(frame.actions, windows.show_overlays(frame));
  }
  append_actions(frame.actions, windows.show_settings_page(frame));
  append_actions(frame.actions, windows.show_settings_window(frame));
  if (frame.multiplayer_open) append_actions(frame.actions, windows.show_multiplayer_window(frame));
  // The optional decides, not the rows: an empty list that is present still shows the window.
  if (frame.cheat_rows) append_actions(frame.actions, windows.show_cheats_window(frame));
  if (frame.keyboard_request)
    append_at_most_one(frame.actions, windows.show_keyboard_window(frame));
  append_at_most_one(frame.actions, windows.show_recompile_window(frame));
  windows.show_message_window(frame);
  ui.track_focus();
}

}  // namespace velmor::app
