// The aspect replacement and the projection hooks.
#include "qel-common/src/hooks/aspect.hpp"

#include <array>
#include <bit>
#include <cmath>

#include "qel-common/src/hooks/override_table.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"

namespace qel::hooks {
namespace {

constexpr float LOWEST_STORED = 1.55F;
// Slightly below 1.6, so that a configured 16:10 passes however it was rounded.
constexpr float LOWEST_TARGET = 1.5999F;
constexpr float NEAR = 0.02F;
constexpr float SAME = 1e-4F;
// 5:3, 16:10, 16:9 and 7:3.
constexpr std::array<float, 4> KNOWN = {1.6666666F, 1.6F, 1.7777778F, 2.3333333F};
// As a mask this clears bits 2 to 6 and keeps the rest.
constexpr std::uint32_t CLEARED_FLAGS = 0xFFFFFF83;

void projection_hook(AotFrame* frame, std::uint64_t body, std::size_t slot) noexcept {
  projection_aspect({frame, body}, static_cast<std::uint32_t>(OVERRIDE_ADDRESSES[slot]),
                    velmor::gpu::raster::hud_params().aspect_two);
}

}  // namespace

// Stored 5/3 with 16/9 configured gives 16/9. Stored 2.0 is over 0.02 from that target and from
// each known ratio, so it stays. Once the target is stored, the next call returns none.
std::optional<float> patch_projection_aspect(float stored, float configured) {
  if (!std::isfinite(stored) || stored < LOWEST_STORED) return std::nullopt;
  const float target =
      std::isfinite(configured) && configured >= LOWEST_TARGET ? configured : DEFAULT_ASPECT;
  // The target counts as a known ratio too: with 2.0 configured, a stored 2.01 is pulled to 2.0.
  bool near = std::fabs(stored - target) <= NEAR;
  for (const float known : KNOWN) near = near || std::fabs(stored - known) <= NEAR;
  if (!near || std::fabs(stored - target) <= SAME) return std::nullopt;
  return target;
}

void projection_aspect(const HookFrame& hook, std::uint32_t address, float configured) {
  castforge::abi::Context& ctx = hook.ctx();
  const std::uint32_t owner = ctx.r[0];
  if (valid_data_or_heap_ptr(owner)) {
    const std::uint32_t record = hook_read32(ctx, owner + 4);
    // The type word is checked before +0x14 is taken for a ratio, so records of another type are
    // not written to.
    if (valid_data_or_heap_ptr(record) && hook_read32(ctx, record) == PROJECTION_RECORD_TYPE) {
      const float stored = std::bit_cast<float>(hook_read32(ctx, record + 0x14));
      if (const std::optional<float> target = patch_projection_aspect(stored, configured)) {
        hook_write_float(ctx, record + 0x14, *target);
        // Cleared only along with a rewritten ratio; a run that changes nothing leaves the word
        // alone.
        hook_write32(ctx, owner + 8, hook_read32(ctx, owner + 8) & CLEARED_FLAGS);
      }
    }
  }
  // Outside the checks, so the replaced function runs whatever they found.
  run_replaced_function(hook, address);
}

extern "C" {
void hook_projection_aspect_0(AotFrame* frame, std::uint64_t body) noexcept {
  projection_hook(frame, body, SLOT_PROJECTION_ASPECT_0);
}
void hook_projection_aspect_1(AotFrame* frame, std::uint64_t body) noexcept {
  // The three hooks count on their slots being consecutive in OVERRIDE_ADDRESSES.
  projection_hook(frame, body, SLOT_PROJECTION_ASPECT_0 + 1);
}
void hook_projection_aspect_2(AotFrame* frame, std::uint64_t body) noexcept {
  projection_hook(frame, body, SLOT_PROJECTION_ASPECT_0 + 2);
}
}

}  // namespace qel::hooks
