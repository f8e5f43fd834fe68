// The settings pushed into the running application: saved, then every value with a live effect
// handed to the GPU, the console's 3D slider, texture packs, in-between frames, the inputs, the
// HUD, the sound, the cameras and the screen layout.
#include "velmor/src/app/apply_settings.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"
#include "velmor-memory/config.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/session_gpu.hpp"
#include "velmor/src/app/setup.hpp"
#include "velmor/src/camera/camera_choice.hpp"
#include "velmor/src/gyro/gyro_reader.hpp"

namespace velmor::app {
namespace {

constexpr std::uint32_t MAX_APPLIED_RESOLUTION = 16;
constexpr std::size_t SHARED_SLIDER_OFFSET = 0x80;  // in the shared page: the 3D slider, an f32
constexpr std::size_t SHARED_LED_OFFSET = 0x84;     // the 3D LED state, one byte
constexpr float MIN_APPLIED_DEADZONE = 0.03F;
constexpr float MAX_APPLIED_DEADZONE = 0.30F;
constexpr float MIN_APPLIED_HUD_SCALE = 0.5F;
constexpr float MAX_APPLIED_HUD_SCALE = 1.5F;

// A value held to lo..hi; `otherwise` when it is not a finite number.
float held_finite(float value, float lo, float hi, float otherwise) {
  return std::isfinite(value) ? std::clamp(value, lo, hi) : otherwise;
}

float slider_depth(const settings::Settings& s) {
  if (s.stereo == settings::StereoSetting::Off) return 0.0F;
  return static_cast<float>(std::min<std::uint32_t>(s.depth_3d, 100)) / 100.0F;
}

void write_slider(core::System& system, float depth) {
  const base::MutableBytes wram = system.memory->physical().axi_wram();
  if (wram.size() < memory::CONFIG_AND_SHARED_PAGE_BYTES) return;
  std::uint8_t* page = wram.data() + memory::SHARED_PAGE_OFFSET;
  base::store_le<std::uint32_t>(page + SHARED_SLIDER_OFFSET,
                                std::bit_cast<std::uint32_t>(std::min(depth, 1.0F)));
  page[SHARED_LED_OFFSET] = 0;
}

void apply_to_session(App& app) {
  core::System& system = *app.session->system;
  const settings::Settings& s = app.settings;
  auto& log = log::logger("velmor");

  if (!app.args.resolution) {
    const std::uint32_t r = std::clamp<std::uint32_t>(s.resolution, 1, MAX_APPLIED_RESOLUTION);
    system.gpu->wait_idle(core::gpu_thread::WAIT_OUTSIDE);
    if (r != system.gpu->scale) {
      log.info("internal resolution -> {}x", system.set_resolution_scale(r));
    }
  }

  apply_session_interpolation(system, s, app.session->is_port_title);

  const float depth = slider_depth(s);
  if (depth != system.config.slider_3d) {
    system.config.slider_3d = depth;
    write_slider(system, depth);
  }

  if (s.texture_packs != system.config.texture_packs) {
    app.ui.texture_count = system.set_texture_packs(s.texture_packs);
    log.info("texture packs {} ({} textures)", s.texture_packs ? "on" : "off",
             app.ui.texture_count);
  }
}

}  // namespace

float audio_gain(const settings::Settings& settings) {
  // A volume that is not a number plays nothing rather than noise.
  return settings.mute ? 0.0F : held_finite(settings.volume, 0.0F, 1.0F, 0.0F);
}

void push_hud_scales(const settings::Settings& settings) {
  gpu::raster::set_hud_scales(
      held_finite(settings.hud_scale, MIN_APPLIED_HUD_SCALE, MAX_APPLIED_HUD_SCALE, 1.0F),
      held_finite(settings.reticle_scale, MIN_APPLIED_HUD_SCALE, MAX_APPLIED_HUD_SCALE, 1.0F),
      settings.expand_land_pitch);
}

void App::apply_settings() {
  apply_settings(window());
}

void App::apply_settings(platform::sdl::WindowControl* shown) {
  // Nothing may be written before the data folder exists; a first run in Standard mode makes
  // it only once the user changed something.
  start_data_folder(*this);
  settings.save();

  if (session) apply_to_session(*this);

  frame_guard = FrameGuard{};
  next_frame_at = platform.clock->now();
  skipped_presents = 0;

  if (session) refresh_session_gpu_options(*session->system, settings);
  apply_camera();

  held_input.keys = settings.keys;
  held_input.clear();
  const bool not_classic = settings.sprint_mode != settings::SprintMode::Classic;
  if (not_classic != held_input.sprint_not_classic) {
    held_input.sprint_not_classic = not_classic;
    const settings::Binding sprint = settings.keys.sprint;
    if (not_classic && (sprint == settings::Binding::key(settings::KeyCode::ShiftLeft) ||
                        sprint == settings::Binding::key(settings::KeyCode::ShiftRight))) {
      held_input.sprint_held = false;
    }
  }
  sprint_state.clear();

  if (pads) {
    pads->set_bindings(settings.pad);
    pads->set_deadzone(held_finite(settings.pad_deadzone, MIN_APPLIED_DEADZONE,
                                   MAX_APPLIED_DEADZONE, MIN_APPLIED_DEADZONE));
  }
  if (gyro) gyro->set_enabled(settings.pad_gyro);

  push_hud_scales(settings);

  if (audio) audio->set_gain(audio_gain(settings));

  apply_layout(shown);
}

void App::apply_camera() {
  if (!session) return;
  std::pair<settings::CameraSource, settings::OptionalPath> wanted{settings.camera,
                                                                   settings.camera_picture};
  if (applied_camera == wanted) return;
  camera::CameraChoice choice = camera::camera_source_for(wanted.first, wanted.second);
  if (choice.notice) ui.notice = std::move(choice.notice);
  session->system->camera_source = std::move(choice.source);
  applied_camera = std::move(wanted);
}

}  // namespace velmor::app
