// Where the top-screen image lives: remembering it from the draws into it, and pointing a
// register file at it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace velmor::gpu {
struct TopFrameMarks;
}

namespace qel::hud {

class PicaRegs;
struct HudState;

// A top-screen draw into a large VRAM colour buffer, or into the one the last top-screen frame
// transfer showed, makes that buffer the top target.
void mark_top_screen_target(const PicaRegs& regs, HudState& state,
                            const velmor::gpu::TopFrameMarks& shown);

// A copy of the register file drawing into `target` (words 0x11D, 0x117, 0x11E) with a viewport
// of 240 x scale_x by 320 x scale_y at the offset, without depth test or depth buffer.
[[nodiscard]] std::vector<std::uint32_t> retarget_to_top_image(
    std::span<const std::uint32_t> regs, const std::array<std::uint32_t, 3>& target, float scale_x,
    float scale_y, float offset_x, float offset_y);

}  // namespace qel::hud
