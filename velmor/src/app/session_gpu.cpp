// Frame interpolation, frame recording and the renderer's shared options of a new session.
#include "velmor/src/app/session_gpu.hpp"

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/state.hpp"

namespace velmor::app {
namespace {

using settings::FpsLimit;

// Fits a System's renderer to the settings: in-between frames, frame recording and the live
// options. The entry points all begin with this wait for the GPU thread, and do nothing when the
// renderer is not a gpu::Gpu, for which the cast gives null. Interpolation is settled before
// recording, because recording is wanted only while interpolation is on. Changing the recording
// also resets the replay marks in the shared cadence.
gpu::Gpu* idle_gpu(core::System& system) {
  system.gpu->wait_idle(core::gpu_thread::WAIT_OUTSIDE);
  return dynamic_cast<gpu::Gpu*>(&system.gpu->gpu());
}

// The in-between frames' pacing starts over whenever interpolation is switched.
void switch_interpolation(core::System& system, gpu::Gpu& gpu, bool on) {
  system.cadence = {};
  system.gpu->interpolating = gpu.set_frame_interpolation(on);
}

// The 30 limit overrules the setting: interpolation on with Fps30 gives false.
bool interpolation_wanted(const settings::Settings& settings) {
  return settings.frame_interpolation && settings.fps_limit != FpsLimit::Fps30;
}

}  // namespace

// For the ported game this can only switch interpolation off; another title follows the settings
// both ways.
void apply_session_interpolation(core::System& system, const settings::Settings& settings,
                                 bool port_title) {
  gpu::Gpu* gpu = idle_gpu(system);
  if (gpu == nullptr) return;
  const bool wanted = interpolation_wanted(settings);
  if (port_title) {
    // The game integration switches it on when the game allows it.
    if (!wanted && gpu->frame_interpolation()) switch_interpolation(system, *gpu, false);
  } else if (gpu->frame_interpolation() != wanted) {
    switch_interpolation(system, *gpu, wanted);
    gpu = idle_gpu(system);
    log::logger("velmor").info("frame interpolation {}", gpu->frame_interpolation() ? "on" : "off");
  }
  // From here on the state is read back from the renderer, not taken from the request, and the
  // shared flag is set from it even when nothing was switched.
  gpu = idle_gpu(system);
  const bool on = gpu->frame_interpolation();
  system.gpu->interpolating = on;
  // The comparison relies on the order of the FpsLimit enumerators. With Fps90 and interpolation
  // on and wanted, this is true.
  const bool record = on && wanted && settings.fps_limit >= FpsLimit::Fps90;
  // No value means there is no recording state to change. A value that already matches is skipped
  // too, which keeps the replay marks.
  if (const std::optional<bool> recording = gpu->frame_recording();
      recording && *recording != record) {
    system.cadence.replay_ready = false;
    system.cadence.show_replay = false;
    gpu->set_frame_recording(record);
  }
}

// Unlike apply_session_interpolation, this starts the ported game with interpolation off whatever
// the settings say, and returns before recording is looked at.
void start_session_interpolation(core::System& system, const settings::Settings& settings,
                                 bool port_title) {
  gpu::Gpu* gpu = idle_gpu(system);
  if (gpu == nullptr) return;
  if (port_title) {
    if (gpu->frame_interpolation()) switch_interpolation(system, *gpu, false);
    return;
  }
  const bool wanted = interpolation_wanted(settings);
  if (gpu->frame_interpolation() != wanted) {
    switch_interpolation(system, *gpu, wanted);
    gpu = idle_gpu(system);
  }
  const bool record_wanted = wanted && settings.fps_limit >= FpsLimit::Fps90;
  const bool on = gpu->frame_interpolation();
  // With interpolation off this is false whatever the renderer reports, and so is the wanted value
  // below, so the recording is then left as it is.
  const bool recording = on && gpu->frame_recording().value_or(false);
  if ((record_wanted && on) != recording) {
    // The recording markers go before the recording changes.
    system.cadence.replay_ready = false;
    system.cadence.show_replay = false;
    gpu->set_frame_recording(record_wanted && on);
  }
}

// Here `allowed` alone decides on interpolation; the settings only give the frame limit for
// recording.
void apply_in_between_frames(core::System& system, const settings::Settings& settings,
                             bool allowed) {
  gpu::Gpu* gpu = idle_gpu(system);
  if (gpu == nullptr) return;
  if (gpu->frame_interpolation() != allowed) {
    switch_interpolation(system, *gpu, allowed);
    gpu = idle_gpu(system);
  }
  const bool record_wanted = allowed && settings.fps_limit >= FpsLimit::Fps90;
  const bool on = gpu->frame_interpolation();
  const std::optional<bool> recording = gpu->frame_recording();
  const bool current = recording.value_or(false);
  // Allowed at Fps90 with interpolation on and no recording, the first half is true and recording
  // starts. When recording is not wanted, only a running one gets through, and the value passed
  // below is false, which stops it.
  if ((record_wanted && on != current) || (!record_wanted && current)) {
    system.cadence.replay_ready = false;
    system.cadence.show_replay = false;
    if (recording) gpu->set_frame_recording(record_wanted && on);
  }
}

void refresh_session_gpu_options(core::System& system, const settings::Settings& settings) {
  gpu::Gpu* gpu = idle_gpu(system);
  if (gpu == nullptr || !gpu->live) return;
  // Relaxed order makes the store itself atomic but orders no other memory around it.
  gpu->live->anisotropy.store(gpu::anisotropy_level(settings.anisotropy),
                              std::memory_order_relaxed);
  gpu->live->set_flag(gpu::GpuLiveState::FLAG_SKIP_RIGHT_EYE,
                      settings.stereo == settings::StereoSetting::Off ? 1 : 0);
}

void set_hud_fold_switches(core::System& system, bool reported) {
  gpu::Gpu* gpu = idle_gpu(system);
  if (gpu == nullptr || !gpu->live) return;
  // The three flags get the same value, so a call never sets one without the others.
  for (const std::size_t flag : {gpu::FLAG_BOTTOM_TRANSFERS_OFF, gpu::FLAG_BOTTOM_TRANSFERS_NEEDED,
                                 gpu::FLAG_BOTTOM_HOLD_SINGLE}) {
    gpu->live->set_flag(flag, reported ? 1 : 0);
  }
}

}  // namespace velmor::app
