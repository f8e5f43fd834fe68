#include "velmor/src/app/window_frames.hpp"

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/backend/screen_picture.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/screen_image.hpp"
#include "velmor/src/app/system_session.hpp"

namespace velmor::app {
namespace {

// A read-back still on its way has no pixels yet: the picture counts as absent.
gpu::backend::ScreenPicture host_picture(const ScreenImage& image) {
  gpu::backend::ScreenPicture picture;
  picture.width = image.width;
  picture.height = image.height;
  if (image.pixels) picture.pixels = *image.pixels;
  return picture;
}

}  // namespace

std::optional<seams::SessionFrames> WindowFrames::session() {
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

void WindowFrames::present(bool /*in_between*/) {
  if (!app_.presenter) return;
  ScreenImage top;
  ScreenImage bottom;
  if (app_.session) {
    top = capture_screen_image(*app_.session->system, false);
    bottom = capture_screen_image(*app_.session->system, true);
  }
  // The right eye stays empty until stereo pictures are taken.
  const auto shown = app_.presenter->present_frame(host_picture(top), host_picture(bottom), {}, {});
  if (!shown && !shown.error().is_out_of_date()) {
    log::logger("velmor").error("presentation failed: {}", shown.error().to_string());
  }
}

}  // namespace velmor::app
