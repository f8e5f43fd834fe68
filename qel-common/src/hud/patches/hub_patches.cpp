// The mode-select and solo-hub screens' bottom patches.
#include <array>
#include <bit>

#include "qel-common/src/hud/patches/bottom_patches.hpp"
#include "qel-common/src/hud/patches/key_fill.hpp"
#include "qel-common/src/hud/patches/patch_moves.hpp"
#include "qel-common/src/hud/patches/patch_redraw.hpp"
#include "qel-common/src/hud/pica_regs.hpp"

namespace qel::hud {
namespace {

// Handles two bottom screens in the same way: the background draw is recoloured to a key colour
// and the other elements are shrunk into new places. The first screen uses one move for
// everything, while the second picks a move from the centre of each draw's box. Lists whose w
// cannot be divided by are redrawn unchanged.
const float HUB_THIRDS = std::bit_cast<float>(0x43555555U);  // the nearest float to 640 / 3

// Maps v 0 to 55.5 and v 320 to 249.9, so the full height ends up between those rows.
const AffineMove MODE_SELECT_SHRINK{0, 0.81F, 2, 0, 74};

// Indexed by the result of solo_hub_place, so the order of the rows must match the numbers
// returned there.
const std::array<AffineMove, 7> SOLO_HUB_PLACES{{
    {62, 0.44F, 165, 133, HUB_THIRDS},
    {40, 0.84F, 38, 282, 368},
    {145, 0.8F, 124, 34, 54},
    {128, 0.76F, 121, 256, 366},
    {204, 0.76F, 196, 130, 76},
    {208, 0.74F, 210, 265, 368},
    {216, 0.86F, 218, 21, 22},
}};

// The tests depend on their order: a centre at (100, 50) stops at place 2, while (40, 50) fails
// both top-row tests and falls through to place 0. The results run from 0 to 6, within the table.
std::size_t solo_hub_place(float cu, float cv) {
  if (cv < 70 && cu >= 195) return 6;
  if (cv < 70 && cu >= 80) return 2;
  if (cv < 195) return cu >= 175 ? 4 : 0;
  if (cu <= 68) return 1;
  return cu <= 172 ? 3 : 5;
}

}  // namespace

velmor::gpu::raster::DrawResult draw_patch_2(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state,
    std::vector<velmor::gpu::shader::OutputVertex> vertices) {
  const PicaRegs r(regs);
  if (!r.texture0_enabled() || !positions_movable(vertices)) {
    return patch_redraw(regs, memory, gpu, state, vertices);
  }
  if (r.texture_is(128, 256, TEX_L4)) {
    // Only the combiners change, so the background keeps its own geometry and blending.
    return patch_redraw(key_fill_combiner(regs, KEY_BLUE), memory, gpu, state, vertices);
  }
  move_vertices(vertices, MODE_SELECT_SHRINK, BOTTOM_ROWS);
  return patch_redraw(regs, memory, gpu, state, vertices);
}

velmor::gpu::raster::DrawResult draw_patch_3(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state,
    std::vector<velmor::gpu::shader::OutputVertex> vertices) {
  const PicaRegs r(regs);
  if (!positions_movable(vertices)) return patch_redraw(regs, memory, gpu, state, vertices);
  const PatchBox box = patch_box(vertices, BOTTOM_ROWS);
  if (r.texture_is(256, 256, TEX_ETC1) && vertices.size() == 6 && box.min_u <= 2 &&
      box.min_v <= 2 && box.max_u >= 238 && box.max_v >= 318) {
    return patch_redraw(key_fill_combiner(regs, KEY_MAGENTA), memory, gpu, state, vertices);
  }
  // Other near full-screen draws stay as they are; with a centre near (120, 160) they would
  // otherwise be shrunk to 0.44 as place 0.
  if (box.max_u - box.min_u >= 220 && box.max_v - box.min_v >= 300) {
    return patch_redraw(regs, memory, gpu, state, vertices);
  }
  // One place is chosen for the whole draw, so its vertices keep their relative positions.
  const std::size_t place =
      solo_hub_place((box.min_u + box.max_u) / 2, (box.min_v + box.max_v) / 2);
  move_vertices(vertices, SOLO_HUB_PLACES.at(place), BOTTOM_ROWS);
  return patch_redraw(regs, memory, gpu, state, vertices);
}

}  // namespace qel::hud
