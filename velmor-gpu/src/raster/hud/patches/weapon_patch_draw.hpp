// What the weapon-select screen's patches hold for one draw, and the patch of each sub-screen.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "velmor-gpu/src/raster/hud/patches/patch_geometry.hpp"
#include "velmor-gpu/src/raster/hud/patches/patch_redraw.hpp"
#include "velmor-gpu/src/raster/hud/pica_regs.hpp"

namespace velmor::gpu::raster::hud {

struct WeaponPatchDraw {
  std::span<const std::uint32_t> regs;
  const MemoryContext& memory;
  Gpu& gpu;
  HudState& state;
  PicaRegs r;
  PatchBox box;
  std::vector<shader::OutputVertex>& vertices;

  [[nodiscard]] bool triangle_list() const { return ((r.word(0x25E) >> 8) & 3) == 0; }
  DrawResult redraw() { return patch_redraw(regs, memory, gpu, state, vertices); }
};

// The patches of sub-screens 1 to 4; a null one draws as it came.
template <class Draw>
using WeaponKindPatches = std::array<DrawResult (*)(Draw&), 4>;

// The sub-screen's patch; any other kind draws as it came.
template <class Draw>
DrawResult patch_weapon_kind(std::uint8_t kind, Draw& d, const WeaponKindPatches<Draw>& patches) {
  if (kind >= 1 && kind <= patches.size() && patches[kind - 1] != nullptr) {
    return patches[kind - 1](d);
  }
  return d.redraw();
}

}  // namespace velmor::gpu::raster::hud
