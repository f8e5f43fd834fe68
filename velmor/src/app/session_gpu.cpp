// Frame interpolation, frame recording and the renderer's shared options of a new session.
#include "velmor/src/app/session_gpu.hpp"

#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/state.hpp"

namespace velmor::app {
namespace {

using settings::FpsLimit;

gpu::Gpu* idle_gpu(core::System& system) {
  system.gpu->wait_idle(core::gpu_thread::WAIT_OUTSIDE);
  return dynamic_cast<gpu::Gpu*>(&system.gpu->gpu());
}

// The in-between frames' pacing starts over whenever interpolation is switched.
void switch_interpolation(core::System& system, gpu::Gpu& gpu, bool on) {
  system.cadence = {};
  system.gpu->interpolating = gpu.set_frame_interpolation(on);
}

}  // namespace

void start_session_interpolation(core::System& system, const settings::Settings& settings,
                                 bool port_title) {
  gpu::Gpu* gpu = idle_gpu(system);
  if (gpu == nullptr) return;
  if (port_title) {
    if (gpu->frame_interpolation()) switch_interpolation(system, *gpu, false);
    return;
  }
  const bool wanted = settings.frame_interpolation && settings.fps_limit != FpsLimit::Fps30;
  if (gpu->frame_interpolation() != wanted) {
    switch_interpolation(system, *gpu, wanted);
    gpu = idle_gpu(system);
  }
  const bool record_wanted = wanted && settings.fps_limit >= FpsLimit::Fps90;
  const bool on = gpu->frame_interpolation();
  const bool recording = on && gpu->frame_recording().value_or(false);
  if ((record_wanted && on) != recording) {
    // The recording markers go before the recording changes.
    system.cadence.replay_ready = false;
    system.cadence.show_replay = false;
    gpu->set_frame_recording(record_wanted && on);
  }
}

void refresh_session_gpu_options(core::System& system, const settings::Settings& settings) {
  gpu::Gpu* gpu = idle_gpu(system);
  if (gpu == nullptr || !gpu->live) return;
  gpu->live->anisotropy.store(gpu::anisotropy_level(settings.anisotropy),
                              std::memory_order_relaxed);
}

}  // namespace velmor::app
