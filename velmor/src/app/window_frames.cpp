/*
 * Passes the calls of a window redraw on to the App, which is held by reference and must outlive
 * this object; no frame state is kept here.
 */
#include "velmor/src/app/window_frames.hpp"

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/system_session.hpp"

namespace velmor::app {

std::optional<seams::SessionFrames> WindowFrames::session() {
  // Without a session there is no system to read, so this return must come before the dereference
  // below.
  if (!app_.session) return std::nullopt;
  const core::System& system = *app_.session->system;
  seams::SessionFrames frames;
  frames.keyboard_request = app_.keyboard_request();
  frames.game_frame = system.frames;
  frames.emulated_frames = app_.session->frame_count;
  frames.lockstep = lockstep_summary();
  return frames;
}

void WindowFrames::step() {
  app_.step_frame();
}

void WindowFrames::present(bool in_between) {
  app_.update_menus(in_between);
}

}  // namespace velmor::app
