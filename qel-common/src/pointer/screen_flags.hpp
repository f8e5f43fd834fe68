// The live block the GPU's screen detection fills each frame, as the pointer logic reads it:
// value A is the anchor x, value B the HUD width, the colour the HUD value, then one byte a flag.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velmor-gpu/src/state.hpp"

namespace qel::pointer {

enum class Flag : std::uint8_t {
  pointer_captured = 0,  // written
  in_battle = 1,         // written
  aim_active = 2,        // written
  activity_pulse = 3,    // taken
  refresh_pulse = 4,     // taken by the tick, read by the capture decision
  flag_a = 5,
  flag_b = 6,
  flag_c = 7,
  flag_d = 8,
  flag_e = 9,
  flag_f = 10,
  flag_g = 11,
  flag_h = 12,
  item_count = 13,
  scene_known = 14,   // written
  toggle_pulse = 15,  // taken
  flag_i = 16,
  pointer_free = 17,  // written
  flag_j = 18,
};

static_assert(
    static_cast<std::size_t>(Flag::activity_pulse) == velmor::gpu::GpuLiveState::FLAG_STICKY_A &&
    static_cast<std::size_t>(Flag::refresh_pulse) == velmor::gpu::GpuLiveState::FLAG_STICKY_B &&
    static_cast<std::size_t>(Flag::toggle_pulse) == velmor::gpu::GpuLiveState::FLAG_STICKY_C &&
    static_cast<std::size_t>(Flag::pointer_free) ==
        velmor::gpu::GpuLiveState::FLAG_SCREEN_PASSES_OFF &&
    static_cast<std::size_t>(Flag::flag_j) == velmor::gpu::GpuLiveState::FLAG_COMBINED);

class ScreenFlags {
 public:
  explicit ScreenFlags(velmor::gpu::GpuLiveState& live) : live_(live) {}

  [[nodiscard]] float anchor_x() const { return live_.value_a.load(std::memory_order_relaxed); }
  [[nodiscard]] float hud_width() const { return live_.value_b.load(std::memory_order_relaxed); }
  [[nodiscard]] std::uint32_t hud_value() const {
    return live_.colour.load(std::memory_order_relaxed);
  }
  [[nodiscard]] std::uint8_t get(Flag f) const { return live_.flag(index(f)); }
  [[nodiscard]] bool on(Flag f) const { return get(f) != 0; }
  void set(Flag f, bool value) { live_.set_flag(index(f), value ? 1 : 0); }
  // A pulse the GPU side sets, read and cleared in one step.
  [[nodiscard]] bool take(Flag pulse) {
    return live_.flags[index(pulse)].exchange(0, std::memory_order_acq_rel) != 0;
  }

 private:
  static std::size_t index(Flag f) { return static_cast<std::size_t>(f); }

  velmor::gpu::GpuLiveState& live_;
};

}  // namespace qel::pointer
