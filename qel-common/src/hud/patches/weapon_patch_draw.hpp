// What the weapon-select screen's patches hold for one draw, and the patch of each sub-screen.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "qel-common/src/hud/patches/patch_geometry.hpp"
#include "qel-common/src/hud/patches/patch_redraw.hpp"
#include "qel-common/src/hud/pica_regs.hpp"

namespace qel::hud {

struct WeaponPatchDraw {
  std::span<const std::uint32_t> regs;
  const velmor::gpu::MemoryContext& memory;
  velmor::gpu::Gpu& gpu;
  HudState& state;
  PicaRegs r;
  PatchBox box;
  std::vector<velmor::gpu::shader::OutputVertex>& vertices;

  [[nodiscard]] bool triangle_list() const { return ((r.word(0x25E) >> 8) & 3) == 0; }
  velmor::gpu::raster::DrawResult redraw() {
    return patch_redraw(regs, memory, gpu, state, vertices);
  }
};

// The patches of sub-screens 1 to 4; a null one draws as it came.
template <class Draw>
using WeaponKindPatches = std::array<velmor::gpu::raster::DrawResult (*)(Draw&), 4>;

// The sub-screen's patch; any other kind draws as it came.
template <class Draw>
velmor::gpu::raster::DrawResult patch_weapon_kind(std::uint8_t kind, Draw& d,
                                                  const WeaponKindPatches<Draw>& patches) {
  if (kind >= 1 && kind <= patches.size() && patches[kind - 1] != nullptr) {
    return patches[kind - 1](d);
  }
  return d.redraw();
}

}  // namespace qel::hud
