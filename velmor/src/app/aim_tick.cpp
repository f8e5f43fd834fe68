// The aim tick and the capture decision over the GPU's live block.
#include "velmor/src/app/aim_tick.hpp"

#include <utility>

#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/state.hpp"
#include "velmor/src/app/session.hpp"

namespace velmor::app {
namespace {

// Both entry points wait for the GPU to go idle, wrap its live block in ScreenFlags and hand that
// to the qel::pointer code; without a gpu::Gpu that has a live block they return nullopt. The
// pointer found here is borrowed from the Gpu, which keeps ownership. The capture decision takes
// the tick's result, so the tick runs first, and either of them may end in restart_in_between.
gpu::GpuLiveState* waited_live(core::System& system) {
  if (!system.gpu) return nullptr;
  system.gpu->wait_idle(core::gpu_thread::WAIT_OUTSIDE);
  auto* g = dynamic_cast<gpu::Gpu*>(&system.gpu->gpu());
  return g == nullptr ? nullptr : g->live.get();
}

}  // namespace

void restart_in_between(core::System& system) {
  // The pacing is reset before the GPU check, so it starts over even when the system has no GPU.
  system.cadence = {};
  if (!system.gpu) return;
  system.gpu->wait_idle(core::gpu_thread::WAIT_OUTSIDE);
  auto* g = dynamic_cast<gpu::Gpu*>(&system.gpu->gpu());
  if (g == nullptr) return;
  if (g->renderer) g->renderer->discard_recording();
  if (g->interpolation) g->interpolation->forget();
}

std::optional<qel::pointer::TickResult> tick_aim(core::System& system, AimGameState& aim,
                                                 std::uint32_t mode) {
  // The request is taken before the live block is looked up, so a tick that returns nullopt still
  // uses it up and it cannot fire on a later frame.
  const bool toggle = std::exchange(aim.bottom_toggle_request, false);
  gpu::GpuLiveState* live = waited_live(system);
  if (live == nullptr) return std::nullopt;
  qel::pointer::ScreenFlags flags(*live);
  const qel::pointer::TickResult r = aim.tick(flags, *system.memory, mode, toggle);
  if (r.scene_changed != 0) restart_in_between(system);
  return r;
}

std::optional<qel::pointer::CaptureDecision> decide_capture(core::System& system, AimGameState& aim,
                                                            const qel::pointer::TickResult& tick,
                                                            bool region_hit, bool auto_layout) {
  gpu::GpuLiveState* live = waited_live(system);
  if (live == nullptr) return std::nullopt;
  const qel::pointer::ScreenFlags flags(*live);
  const qel::pointer::CaptureDecision d = qel::pointer::update_pointer_capture(
      aim, flags, *system.memory, tick, region_hit, auto_layout);
  if (d.refresh) restart_in_between(system);
  return d;
}

}  // namespace velmor::app
