// The menu windows over the frame's menu record.
#include "velmor/src/menus/windows.hpp"

#include "velmor/src/app/app.hpp"
#include "velmor/src/app/ui_frame.hpp"
#include "velmor/src/menus/overlay/show_overlays.hpp"
#include "velmor/src/menus/setup/setup_window.hpp"

namespace velmor::menus {

app::seams::UiActions Windows::show_setup_window(app::MenuFrameInputs& frame) {
  app::MenuRecord& record = frame.menus;
  if (record.ui == nullptr) return {};
  SetupInputs inputs{.console_style = record.port_mode,
                     .storage_mode = record.storage_mode,
                     .portable_forced = record.storage_forced,
                     .data_folder = record.data_folder,
                     .request_redraw = record.request_redraw};
  if (record.setup_busy) {
    inputs.status = SetupBusy{.stage = record.setup_busy->heading,
                              .fraction = record.setup_busy->fraction,
                              .detail = record.setup_busy->detail};
  } else {
    inputs.status = SetupIdle{.problem = record.rom_problem, .file_hovering = record.file_hovering};
  }
  return menus::show_setup_window(inputs, *record.ui);
}

app::seams::UiActions Windows::show_overlays(app::MenuFrameInputs& frame) {
  const app::MenuRecord& record = frame.menus;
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

}  // namespace velmor::menus
