// The reticle hooks: the air reticle's idle drift held back under aim and look play (slot 2),
// and the reticle placed from the mailbox after the game's update, with the camera's aspect and
// the flying report (slot 3).
#pragma once

#include <cstdint>

#include "castforge/abi/src/kestle.hpp"
#include "qel-common/src/hooks/hook_frame.hpp"

namespace qel::hooks {

inline constexpr std::uint32_t AIR_RETICLE_VTABLE = 0x00CF1B40;

// The crosshair's offset from the view's centre as a share of the half view, from the camera
// manager: 0 unless it is valid (data or heap window), its no-offset bytes (+0xC04, +0xC08) are
// not both 1, its field of view (+0x358) is finite above 1e-4 and its offset (+0x44C) finite;
// clamped to -0.2..0.3.
[[nodiscard]] float read_crosshair_ratio(castforge::abi::Context& ctx, std::uint32_t manager);

// Slot 3's work over the reticle at `reticle` after the game function ran.
void place_reticle(castforge::abi::Context& ctx, std::uint32_t reticle, std::uint32_t manager);

extern "C" {
void hook_air_reticle_idle(AotFrame* frame, std::uint64_t body) noexcept;
void hook_reticle_update(AotFrame* frame, std::uint64_t body) noexcept;
}

}  // namespace qel::hooks
