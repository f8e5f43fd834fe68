// The weapon-select screen's bottom patch and the magenta key of any vertex list.
#include <array>

#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/patches/bottom_patches.hpp"
#include "qel-common/src/hud/patches/key_fill.hpp"
#include "qel-common/src/hud/patches/patch_moves.hpp"
#include "qel-common/src/hud/patches/patch_redraw.hpp"
#include "qel-common/src/hud/patches/weapon_patch_draw.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "velmor-gpu/src/gpu.hpp"

namespace qel::hud {
namespace {

using Vertices = std::vector<velmor::gpu::shader::OutputVertex>;

// The whole triangles whose three vertices all lie within u 30..192.5.
Vertices inner_triangles(const Vertices& vertices) {
  Vertices kept;
  // The bound leaves out an incomplete triangle at the end. Both u limits are inclusive, and a
  // single vertex at 193 is enough to drop its triangle.
  for (std::size_t i = 0; i + 3 <= vertices.size(); i += 3) {
    bool inside = true;
    for (std::size_t k = i; k < i + 3; ++k) {
      const float u = patch_point(vertices[k], BOTTOM_ROWS).u;
      inside = inside && u >= 30 && u <= 192.5F;
    }
    if (inside)
      kept.insert(kept.end(), vertices.begin() + static_cast<std::ptrdiff_t>(i),
                  vertices.begin() + static_cast<std::ptrdiff_t>(i + 3));
  }
  return kept;
}

// The spans come from the box taken before any patch moves the vertices, so they keep describing
// the draw as issued even after a clamp or shift.
struct WeaponDraw : WeaponPatchDraw {
  [[nodiscard]] float span_u() const { return box.max_u - box.min_u; }
  [[nodiscard]] float span_v() const { return box.max_v - box.min_v; }
};

velmor::gpu::raster::DrawResult weapon_kind_1(WeaponDraw& d) {
  const std::size_t count = d.vertices.size();
  if (!d.r.texture0_enabled() && d.span_v() > 340) {
    // Remembered for later draws: once a six-vertex backdrop has been seen, the 256 x 256 A4
    // branch below no longer trims. draw_patch_4 resets it with the fill.
    if (count == 6) d.state.weapon_select_big_backdrop = 1;
    clamp_vertices(d.vertices, {0, 3, 194.5F, 315}, BOTTOM_ROWS);
  } else if (d.r.texture_is(256, 128, TEX_L4) && count > 0) {
    // Up to 24 vertices are held to u 29 and above, while 25 or more may reach 0.
    clamp_vertices(d.vertices, {count < 25 ? 29.0F : 0.0F, 3, 194.5F, 315}, BOTTOM_ROWS);
  } else if (d.r.texture_is(256, 256, TEX_A4) && d.triangle_list() &&
             d.state.weapon_select_big_backdrop == 0 && d.box.max_u > 24 &&
             (d.box.min_u < 208 || d.box.max_u > 227)) {
    // The conditions above spare a list lying wholly within u 208..227: 210..225 is drawn whole,
    // 210..230 is trimmed.
    Vertices kept = inner_triangles(d.vertices);
    if (kept.empty()) return velmor::gpu::raster::DrawResult{true, 0};
    // The trimmed list has to be passed directly, since d.redraw() would draw the full d.vertices.
    return patch_redraw(d.regs, d.memory, d.gpu, d.state, kept);
  }
  return d.redraw();
}

velmor::gpu::raster::DrawResult weapon_kind_2(WeaponDraw& d) {
  const std::uint32_t dims = d.r.word(0x82);
  const bool l4 = d.r.word(0x8E) == TEX_L4;
  // The shift along v for whatever no branch below picks out. Branches change it to 0 to stay in
  // place or to 4, or return before it is used.
  float s = -48;
  if (!d.r.texture0_enabled()) {
    if (d.vertices.size() > 17 && d.span_v() > 400) return velmor::gpu::raster::DrawResult{true, 0};
    if (d.span_v() >= 315 && d.span_u() >= 235) s = 0;
  } else if (dims == (8U << 16 | 16) || dims == (128U << 16 | 128)) {
    // Only the L4 textures of these two sizes are dropped. Other formats fall through and move by
    // -48.
    if (l4) return velmor::gpu::raster::DrawResult{true, 0};
  } else if (l4 && (dims == (64U << 16 | 256) || dims == (128U << 16 | 64) ||
                    dims == (256U << 16 | 32))) {
    for (velmor::gpu::shader::OutputVertex& v : d.vertices) {
      const PatchPoint p = patch_point(v, BOTTOM_ROWS);
      // Mirrors v about the middle of the 320 rows, so v 100 becomes 220.
      patch_write_back(v, {p.u, BOTTOM_ROWS - p.v}, BOTTOM_ROWS);
    }
    std::vector<std::uint32_t> unculled = full_register_copy(d.regs);
    // Mirroring one axis reverses the winding, and culling would then remove the triangles. The
    // change goes into a copy because the draw's own registers are read-only here.
    unculled[0x40] = 0;
    return patch_redraw(unculled, d.memory, d.gpu, d.state, d.vertices);
  } else if (d.r.texture_is(64, 32, TEX_LA4)) {
    s = 4;
  }
  if (s != 0) shift_vertices(d.vertices, 0, s, BOTTOM_ROWS);
  return d.redraw();
}

velmor::gpu::raster::DrawResult weapon_kind_4(WeaponDraw& d) {
  if (!d.r.texture0_enabled() && d.span_v() > 340) {
    clamp_vertices(d.vertices, {0, 0, 202, 312}, BOTTOM_ROWS);
  } else if (d.r.texture_is(64, 64, TEX_ETC1) && d.span_v() > 300) {
    // Exactly six vertices are one quad, which is clamped. Any other count is painted in the key
    // instead.
    if (d.vertices.size() != 6) {
      return draw_magenta_key(d.regs, d.memory, d.gpu, d.state, d.vertices);
    }
    // Holds the quad inside a window of its own, smaller than the backdrop's above.
    clamp_vertices(d.vertices, {25.5F, 146.5F, 200, 307.5F}, BOTTOM_ROWS);
  } else if (!d.vertices.empty() && d.box.min_u >= 200.5F && d.span_v() < 300) {
    // The empty check in the condition matters, because an empty list's min_u is the largest float
    // and would pass the 200.5 test.
    shift_vertices(d.vertices, -3.5F, 0, BOTTOM_ROWS);
  }
  return d.redraw();
}

}  // namespace

velmor::gpu::raster::DrawResult draw_magenta_key(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state, std::span<velmor::gpu::shader::OutputVertex> vertices) {
  // The colours are written through the span, so the caller's own vertices turn magenta too.
  for (velmor::gpu::shader::OutputVertex& v : vertices) v.color = {1, 0, 1, 1};
  // The register copy is a temporary that lives until patch_redraw returns, so the span over it
  // stays valid for the draw.
  return patch_redraw(key_fill(regs, KEY_MAGENTA), memory, gpu, state, vertices);
}

velmor::gpu::raster::DrawResult draw_patch_4(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state,
    std::vector<velmor::gpu::shader::OutputVertex> vertices) {
  // A reference, so setting it marks the screen pass itself, and later draws skip the fill while
  // the mark stands.
  bool& filled = gpu.screen_pass.bottom_marks[3];
  if (!filled) {
    filled = true;
    state.weapon_select_big_backdrop = 0;
    std::array<velmor::gpu::shader::OutputVertex, 3> triangle = full_screen_triangle(KEY_MAGENTA);
    (void)draw_magenta_key(regs, memory, gpu, state, triangle);
  }
  // A w that is tiny, infinite or not a number gives no usable u, v, so this test must come before
  // patch_box and any move.
  if (!positions_movable(vertices)) return patch_redraw(regs, memory, gpu, state, vertices);
  // The draw refers to this function's own copy of the vertices, so the patches can move them in
  // place without touching the caller's list.
  WeaponDraw d{
      {regs, memory, gpu, state, PicaRegs(regs), patch_box(vertices, BOTTOM_ROWS), vertices}};
  // The limits leave room around the screen because a patch may still bring a list in: v 340..360
  // lies past the 320 rows, yet the -48 shift puts it at 292..312.
  if (d.box.min_v > 450 || d.box.max_v < -150 || d.box.min_u > 350 || d.box.max_u < -50) {
    return velmor::gpu::raster::DrawResult{true, 0};
  }
  if (d.r.texture_is(64, 8, TEX_RGB565)) {
    // Twelve or more vertices on sub-screen 1 are painted in the key. Every other draw with this
    // texture is dropped.
    if (state.weapon_select_kind == 1 && vertices.size() > 11) {
      return draw_magenta_key(regs, memory, gpu, state, vertices);
    }
    return velmor::gpu::raster::DrawResult{true, 0};
  }
  // Indexed by kind - 1, so the null in third place makes sub-screen 3 draw as it came.
  static constexpr WeaponKindPatches<WeaponDraw> PATCHES{weapon_kind_1, weapon_kind_2, nullptr,
                                                         weapon_kind_4};
  return patch_weapon_kind(state.weapon_select_kind, d, PATCHES);
}

}  // namespace qel::hud
