// The menu windows over the frame's menu record.
#include "velmor/src/menus/windows.hpp"

#include <imgui.h>

#include <utility>
#include <vector>

#include "velmor/src/app/app.hpp"
#include "velmor/src/app/ui_frame.hpp"
#include "velmor/src/menus/cheats.hpp"
#include "velmor/src/menus/controls_card/controls_card.hpp"
#include "velmor/src/menus/dialogs/keyboard_window.hpp"
#include "velmor/src/menus/dialogs/message_window.hpp"
#include "velmor/src/menus/dialogs/recompile_window.hpp"
#include "velmor/src/menus/library/library_screen.hpp"
#include "velmor/src/menus/multiplayer.hpp"
#include "velmor/src/menus/overlay/show_overlays.hpp"
#include "velmor/src/menus/settings_page/settings_page.hpp"
#include "velmor/src/menus/setup/setup_window.hpp"
#include "velmor/src/qel_options/window/settings_window.hpp"

namespace velmor::menus {

// Adapts the frame's menu record to the separate window functions. Each override checks the
// pointers it is about to dereference, gathers the fields its window needs and passes them on, and
// the window's actions go back to the caller. Where a required part is absent, the window is not
// drawn that frame and the answer is empty. The class holds no state of its own, so what a window
// shows comes from the record, the settings and whatever the called function keeps.
app::seams::UiActions Windows::show_controls_page(std::span<const app::ScreenRect> screens,
                                                  app::MenuFrameInputs& frame) {
  if (frame.settings == nullptr) return {};
  std::vector<controls_card::CardArea> areas;
  areas.reserve(screens.size());
  // One card area is made for each screen, in the same order, with the corners passed on
  // unchanged.
  for (const app::ScreenRect& r : screens) areas.push_back({r.min_x, r.min_y, r.max_x, r.max_y});
  controls_card::show_controls_page(*ImGui::GetBackgroundDrawList(), areas, frame.settings->keys,
                                    frame.controls_aim_key);
  // The cards are drawn straight into ImGui's background list, behind the windows, and this page
  // never has an action to report.
  return {};
}

app::seams::UiActions Windows::show_setup_window(app::MenuFrameInputs& frame) {
  app::MenuRecord& record = frame.menus;
  if (record.ui == nullptr) return {};
  SetupInputs inputs{.console_style = record.port_mode,
                     .storage_mode = record.storage_mode,
                     .portable_forced = record.storage_forced,
                     .data_folder = record.data_folder,
                     .request_redraw = record.request_redraw};
  // Busy takes precedence: while it is set, the ROM problem and the hovering file are not passed
  // on, because the status holds either the busy or the idle form. The idle form is what brings
  // them back once the work is over.
  if (record.setup_busy) {
    inputs.status = SetupBusy{.stage = record.setup_busy->heading,
                              .fraction = record.setup_busy->fraction,
                              .detail = record.setup_busy->detail};
  } else {
    inputs.status = SetupIdle{.problem = record.rom_problem, .file_hovering = record.file_hovering};
  }
  return menus::show_setup_window(inputs, *record.ui);
}

app::seams::UiActions Windows::show_library_bar(app::MenuFrameInputs& frame) {
  app::MenuRecord& record = frame.menus;
  // Both pointers are dereferenced in the call below, so either one being null skips the bar.
  if (record.app == nullptr || record.textures == nullptr) return {};
  return library::show_library_bar(*record.app, *record.textures, record.request_redraw);
}

app::seams::UiActions Windows::show_overlays(app::MenuFrameInputs& frame) {
  const app::MenuRecord& record = frame.menus;
  // Unlike the other windows, this one is called even when ui is null, as the pointer itself is
  // handed over. Code in show_overlays has to allow for that. Missing settings count as the frame
  // rate being switched off.
  OverlayInputs inputs{.ui = record.ui,
                       .console_style = record.port_mode,
                       .game_line = record.game_line,
                       .fps = record.fps,
                       .show_fps = frame.settings != nullptr && frame.settings->show_fps,
                       .native_code = record.native_code,
                       .fast_forward = record.fast_forward,
                       .jobs = record.jobs,
                       .slot_description = record.slot_description,
                       .now = record.now,
                       .request_redraw = record.request_redraw};
  return menus::show_overlays(inputs);
}

app::seams::UiActions Windows::show_multiplayer_window(app::MenuFrameInputs& frame) {
  const app::MenuRecord& record = frame.menus;
  if (record.ui == nullptr || frame.settings == nullptr || record.textures == nullptr) return {};
  // Stands in when room_view is null, so the window receives an empty optional instead of a null
  // pointer. Being a named object of the same type, it lets the conditional below yield a
  // reference without copying the room.
  static const std::optional<RoomView> no_room;
  return menus::show_multiplayer_window(*record.ui, *frame.settings,
                                        record.room_view != nullptr ? *record.room_view : no_room,
                                        *record.textures);
}

app::seams::UiActions Windows::show_cheats_window(app::MenuFrameInputs& frame) {
  const app::MenuRecord& record = frame.menus;
  // The cheat rows are tested here because they are dereferenced below; without them the window
  // stays away even if ui is present.
  if (record.ui == nullptr || !frame.cheat_rows) return {};
  return menus::show_cheats_window(*record.ui, *frame.cheat_rows);
}

app::seams::UiActions Windows::show_settings_page(app::MenuFrameInputs& frame) {
  const app::MenuRecord& record = frame.menus;
  if (record.ui == nullptr || frame.settings == nullptr) return {};
  // The settings are passed as the frame's own object, which must outlive the call. The system
  // part is filled in field by field afterwards, and has to be complete before show_settings_page
  // reads it.
  SettingsPageInputs inputs{.ui = *record.ui,
                            .settings = *frame.settings,
                            .console_style = record.port_mode,
                            .pads = record.connected_pads,
                            .request_redraw = record.request_redraw};
  inputs.system.launcher_managed = record.launcher_managed;
  inputs.system.version = record.running_version;
  inputs.system.update_done = record.update_done;
  inputs.system.update_total = record.update_total;
  inputs.system.presenting = record.presenting;
  inputs.system.renderer_at_start = record.renderer_at_start;
  return menus::show_settings_page(inputs);
}

app::seams::UiActions Windows::show_settings_window(app::MenuFrameInputs& frame) {
  const app::MenuRecord& record = frame.menus;
  // The settings are handed over by dereferencing the frame's pointer, so this check must stay
  // ahead of the call.
  if (record.ui == nullptr || frame.settings == nullptr) return {};
  return qel_options::show_settings_window(*record.ui, record.port_mode, *frame.settings);
}

app::seams::UiActions Windows::show_keyboard_window(app::MenuFrameInputs& frame) {
  const app::MenuRecord& record = frame.menus;
  if (record.ui == nullptr || record.keyboard_request == nullptr) return {};
  auto answer = menus::show_keyboard_window(*record.ui, *record.keyboard_request);
  // No answer means there is nothing to report this frame, so the action list stays empty. An
  // answer is moved into a list of its own below.
  if (!answer) return {};
  return {std::move(*answer)};
}

app::seams::UiActions Windows::show_recompile_window(app::MenuFrameInputs& frame) {
  const app::MenuRecord& record = frame.menus;
  // A pending download is what opens this window. It needs no ui check, since ui is not passed on.
  if (record.pending_download == nullptr) return {};
  auto result = menus::show_recompile_window(*record.pending_download, record.library_entries);
  // As with the keyboard, the result is optional and must be tested before it is moved out.
  if (!result) return {};
  return {std::move(*result)};
}

void Windows::show_message_window(app::MenuFrameInputs& frame) {
  const app::MenuRecord& record = frame.menus;
  // This window returns nothing to the caller; it gets the clipboard function directly, so copying
  // text does not go through the action list.
  if (record.ui != nullptr) menus::show_message_window(*record.ui, record.set_clipboard_text);
}

}  // namespace velmor::menus
