// The frame-end copy of the scene observations into the block shared with the front end.
#include <algorithm>
#include <cmath>

#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/hud_layer.hpp"
#include "velmor-gpu/src/raster/scene_observations.hpp"

namespace velmor::gpu {
namespace {

// A channel in 0-1 as a byte, halves rounded away from zero; not a number gives 0.
std::uint32_t channel_byte(float c) {
  if (std::isnan(c)) return 0;
  return static_cast<std::uint32_t>(std::round(std::clamp(c, 0.0F, 1.0F) * 255.0F));
}

}  // namespace

void Gpu::publish_scene() {
  GpuLiveState& l = *live;
  if (hud) hud->publish(scene);
  constexpr std::size_t STICKY[3] = {GpuLiveState::FLAG_STICKY_A, GpuLiveState::FLAG_STICKY_B,
                                     GpuLiveState::FLAG_STICKY_C};
  for (std::size_t i = 0; i < 3; ++i) {
    if (scene.seen[i] != 0) l.set_flag(STICKY[i], 1);
    scene.seen[i] = 0;
  }
  for (std::size_t i = 0; i < 9; ++i)
    l.set_flag(GpuLiveState::FLAG_PLAIN_FIRST + i, scene.plain[i]);
  l.set_flag(GpuLiveState::FLAG_PLAIN_LAST, scene.plain[9]);
  if (scene.values[0] > 0.0F) l.value_a.store(scene.values[0], std::memory_order_relaxed);
  if (scene.values[1] > 0.0F) l.value_b.store(scene.values[1], std::memory_order_relaxed);
  l.colour.store(channel_byte(scene.colour[0]) | (channel_byte(scene.colour[1]) << 8) |
                     (channel_byte(scene.colour[2]) << 16),
                 std::memory_order_relaxed);
  l.set_flag(GpuLiveState::FLAG_COMBINED, scene.combined[1] != 0 ? 1 : scene.combined[0]);
}

}  // namespace velmor::gpu
