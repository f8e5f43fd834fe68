// The weapon-select screen's top patch: each sub-screen's elements re-laid, the list scrolled.
#include <algorithm>
#include <bit>
#include <functional>
#include <optional>

#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/patches/key_fill.hpp"
#include "qel-common/src/hud/patches/patch_geometry.hpp"
#include "qel-common/src/hud/patches/patch_redraw.hpp"
#include "qel-common/src/hud/patches/top_patches.hpp"
#include "qel-common/src/hud/patches/weapon_patch_draw.hpp"
#include "qel-common/src/hud/pica_regs.hpp"

namespace qel::hud {
namespace {

using Vertices = std::vector<velmor::gpu::shader::OutputVertex>;

// 213.33 and 426.67. Times the 0.9375 of TopMove they give rows 200 and 400, so a move with one of
// them as `d` lands its anchor row there.
const float WEAPON_THIRDS = std::bit_cast<float>(0x43555555U);      // 640 / 3
const float WEAPON_TWO_THIRDS = std::bit_cast<float>(0x43D55555U);  // 1280 / 3

// u' = (u - a) ku + b, v' = 0.9375 ((v - c) kv + d).
struct TopMove {
  // (a, c) is the source anchor and ku, kv are the scales about it. The anchor lands on column b
  // and row 0.9375 d, so d is given before the final factor: d = 340 means row 318.75.
  float a, ku, b, c, kv, d;
  [[nodiscard]] PatchPoint apply(PatchPoint p) const {
    return {(p.u - a) * ku + b, 0.9375F * ((p.v - c) * kv + d)};
  }
};

// Column 24.6 goes to 79 while row 400 stays at 400, because 0.9375 x 426.67 = 400. The rest
// shrinks towards that point.
const TopMove WEAPON_BACK{24.6F, 0.75F, 79, 400, 0.75F, WEAPON_TWO_THIRDS};
// Anchor (100, 103.1) lands on (76, 283.1).
const TopMove WEAPON_LIST_ICON{100, 0.58F, 76, 103.1F, 0.58F, 302};
// Anchor (227.5, 137) lands on (126, 322.0).
const TopMove WEAPON_LIST_SIDE{227.5F, 0.78F, 126, 137, 0.78F, 343.5F};

using PointMove = std::function<PatchPoint(PatchPoint)>;

// The lambda holds its own copy of the move, so a temporary TopMove may be passed and the result
// kept after it is gone.
PointMove by(const TopMove& m) {
  return [m](PatchPoint p) { return m.apply(p); };
}

// Changes the vertices in place, so a second call would move them again from where the first one
// left them. Both conversions must use the same TOP_ROWS scale.
void move_points(std::span<velmor::gpu::shader::OutputVertex> vertices, const PointMove& to) {
  for (velmor::gpu::shader::OutputVertex& v : vertices) {
    patch_write_back(v, to(patch_point(v, TOP_ROWS)), TOP_ROWS);
  }
}

// Three equal positions have no area, so the triangle covers no pixel while the vertex count and
// the triangles after it stay as they are.
void hide(std::span<velmor::gpu::shader::OutputVertex> triangle) {
  for (velmor::gpu::shader::OutputVertex& v : triangle) v.position = {0, 0, 0, 0};
}

// Each whole triangle by its centre: a move, or nothing to hide it.
void by_triangle(Vertices& vertices,
                 const std::function<std::optional<PointMove>(float cu, float cv)>& choose) {
  // One or two vertices left over at the end are neither moved nor hidden.
  for (std::size_t i = 0; i + 3 <= vertices.size(); i += 3) {
    const std::span<velmor::gpu::shader::OutputVertex> t(vertices.data() + i, 3);
    float cu = 0;
    float cv = 0;
    for (const velmor::gpu::shader::OutputVertex& v : t) {
      const PatchPoint p = patch_point(v, TOP_ROWS);
      cu += p.u / 3;
      cv += p.v / 3;
    }
    // There are three answers: no value hides the triangle, an empty PointMove leaves it where it
    // is, and a filled one moves it. The inner test is needed because calling an empty
    // std::function throws.
    if (std::optional<PointMove> to = choose(cu, cv)) {
      if (*to) move_points(t, *to);
    } else {
      hide(t);
    }
  }
}

// Columns stay as they are and only rows change: keep_u(156, 0.92, 340) puts row 156 at 318.75.
PointMove keep_u(float c, float kv, float d) {
  return by(TopMove{0, 1, 0, c, kv, d});
}

// One draw together with its moves. The methods edit `vertices` first and then redraw, so each is
// meant as the last step of a handler. `box` is measured before any move, and the handlers' limits
// are therefore in the positions the draw arrived with.
struct WeaponTop : WeaponPatchDraw {
  [[nodiscard]] bool out_of_range() const { return box.min_v > 500; }
  velmor::gpu::raster::DrawResult move_and_redraw(const TopMove& m) {
    move_points(vertices, by(m));
    return redraw();
  }
  // A negative kv mirrors the rows and so turns the winding of the triangles round, and culling
  // would then drop them. Word 0x40 set to 0 turns face culling off, in a copy, as the caller's
  // registers are read-only.
  velmor::gpu::raster::DrawResult unculled(const TopMove& m) {
    move_points(vertices, by(m));
    std::vector<std::uint32_t> copy = full_register_copy(regs);
    copy[0x40] = 0;
    return patch_redraw(copy, memory, gpu, state, vertices);
  }
  velmor::gpu::raster::DrawResult triangles(
      const std::function<std::optional<PointMove>(float, float)>& choose) {
    by_triangle(vertices, choose);
    return redraw();
  }
  // Places one element of the scrolled list, using the scroll and width that weapon_top_kind_4
  // stored from earlier draws. The scroll enters twice, scaled by k and again by 0.78, the second
  // being the shift the list's background gets. Unscrolled, row 0 lands on 0.9375 x 257 = 240.9.
  [[nodiscard]] PointMove list_row() const {
    const float s = state.weapon_list_scroll;
    const float k = state.weapon_list_narrow != 0 ? 0.4F : 0.62F;
    return [s, k](PatchPoint p) {
      return PatchPoint{(p.u - 23) * k + 44, 0.9375F * ((p.v + s) * k + 257 + 0.78F * s)};
    };
  }
  velmor::gpu::raster::DrawResult row_move() {
    move_points(vertices, list_row());
    return redraw();
  }
};

// The 12- and 18-vertex LA4 draws store whether the panel is shown and its offset. The text and
// picture branches read them, so a draw arriving before those two uses the values left from
// earlier.
velmor::gpu::raster::DrawResult weapon_top_kind_1(WeaponTop& d) {
  HudState& s = d.state;
  const std::size_t count = d.vertices.size();
  // Two quads share this texture and size, and the left edge tells them apart.
  if (d.r.texture_is(64, 64, TEX_L4) && count == 6) {
    return d.move_and_redraw(d.box.min_u >= 100 ? TopMove{204.6F, 0.66F, 51.5F, 301.55F, 0.66F, 266}
                                                : TopMove{35.1F, 0.72F, 44.8F, 24.2F, 0.72F, 278});
  }
  if (d.r.texture_is(256, 256, TEX_A4) && d.triangle_list()) {
    const bool shown = s.weapon_panel_shown != 0;
    const float offset = s.weapon_panel_offset;
    return d.triangles([shown, offset](float cu, float cv) -> std::optional<PointMove> {
      // Tested ahead of the panel state, so the leftmost column moves the same way whether the
      // panel is shown or not.
      if (cu < 23) return keep_u(156, 0.92F, 340);
      if (shown) {
        if (cv >= 50 && cv <= 350 && cu < 52) return by({35, 0.78F, 44.8F, 200, 0.78F, 352});
        // Every vertex gets the same row, which flattens the triangle to a line and hides it.
        if (cv < 50) return PointMove([](PatchPoint p) { return PatchPoint{p.u, 468.75F}; });
        return by(WEAPON_BACK);
      }
      // The offset shifts this text along with the 18-vertex panel. It is added before the 0.9375
      // factor.
      if (cv < 168) return by({24, 0.76F, 24, 6.2F, 0.76F, 326 + offset});
      return by(WEAPON_BACK);
    });
  }
  if (d.r.texture_is(256, 128, TEX_ETC1A4) && count == 6) {
    return d.move_and_redraw(s.weapon_panel_shown != 0
                                 ? TopMove{145.1F, 0.78F, 145, 200, 0.78F, 340}
                                 : TopMove{166.7F, 0.68F, 202, 108, 0.68F, 340});
  }
  if (d.r.texture_is(256, 128, TEX_LA4) && count == 12) {
    // The panel lies wholly left of the screen, so it counts as not shown and is drawn unmoved.
    if (d.box.max_u < -50) {
      s.weapon_panel_shown = 0;
      return d.redraw();
    }
    s.weapon_panel_shown = 1;
    // Mirrored: row 0 goes to 400 and row 400 to 235.
    return d.unculled({12.3F, 0.72F, 28, 0, -0.44F, WEAPON_TWO_THIRDS});
  }
  if (d.r.texture_is(256, 128, TEX_LA4) && count == 18) {
    if (d.box.max_v < 180) {
      // How far the panel's lower edge is short of row 134.5, in the scale of the text: an edge at
      // 100 gives 34.5 x 0.76 = 26.2, and one at 134.5 or beyond gives 0.
      s.weapon_panel_offset = std::max(0.0F, 134.5F - d.box.max_v) * 0.76F;
      return d.unculled({24, 0.76F, 24, 0, -0.76F, WEAPON_TWO_THIRDS});
    }
    return d.unculled(WEAPON_BACK);
  }
  return d.redraw();
}

// Needs nothing stored by other draws: texture, vertex count and position decide each case.
velmor::gpu::raster::DrawResult weapon_top_kind_2(WeaponTop& d) {
  const std::size_t count = d.vertices.size();
  if (d.r.texture_is(256, 256, TEX_A4) && d.triangle_list()) {
    return d.triangles([](float cu, float) -> std::optional<PointMove> {
      if (cu < 24) return keep_u(196, 0.94F, WEAPON_THIRDS);
      if (cu >= 200) return keep_u(172.5F, 0.9F, 246);
      return by({92.7F, 0.74F, 118, 59.6F, 0.74F, 378});
    });
  }
  if (d.r.texture_is(256, 128, TEX_ETC1A4) && count == 6) {
    return d.move_and_redraw({116.8F, 0.76F, 82, 252, 0.76F, 340});
  }
  if (d.r.texture_is(512, 256, TEX_ETC1) && count == 12) {
    // Nearly full size but mirrored: row 0 goes to 400 and row 400 to 17.5.
    return d.unculled({0, 1, 0, 0, -1.02F, WEAPON_TWO_THIRDS});
  }
  if (d.r.texture_is(128, 128, TEX_L4)) {
    // Returning a result without a redraw leaves the draw out. Only pieces that start within the
    // first 20 rows go on to be mirrored.
    if (d.box.min_v > 20) return velmor::gpu::raster::DrawResult{true, 0};
    return d.unculled({92.7F, 0.74F, 118, 0, -0.8F, WEAPON_TWO_THIRDS});
  }
  return d.redraw();
}

// Declared early because kind 3 hands a draw over to it.
velmor::gpu::raster::DrawResult weapon_top_kind_4(WeaponTop& d);

velmor::gpu::raster::DrawResult weapon_top_kind_3(WeaponTop& d) {
  const std::size_t count = d.vertices.size();
  const PicaRegs& r = d.r;
  // This draw shows that the screen is really of kind 4. The kind is stored for the draws to come,
  // and this one is passed on at once with its vertices still unmoved, as kind 4 expects.
  if (r.texture_is(64, 64, TEX_LA4) && count > 29) {
    d.state.weapon_select_kind = 4;
    d.state.weapon_select_mark = 4;
    return weapon_top_kind_4(d);
  }
  if (count > 0 && (r.texture_is(8, 8, TEX_LA4) || r.texture_is(32, 32, TEX_L8) ||
                    r.texture_is(32, 32, TEX_LA4) || r.texture_is(64, 64, TEX_ETC1))) {
    return d.move_and_redraw({139, 0.74F, 152, 180, 0.74F, 340});
  }
  if (r.texture_is(128, 128, TEX_LA4)) {
    if (d.box.min_v < 200 || d.box.min_u > 110) return velmor::gpu::raster::DrawResult{true, 0};
    return d.move_and_redraw({86, 0.84F, 58, 318, 0.84F, 342});
  }
  if (r.texture_is(256, 128, TEX_ETC1A4) && count == 6) {
    return d.move_and_redraw({157, 0.62F, 158, 149, 0.62F, 340});
  }
  if (r.texture_is(256, 256, TEX_A4) && d.triangle_list()) {
    return d.triangles([](float cu, float) -> std::optional<PointMove> {
      if (cu < 24) return keep_u(145, 0.94F, WEAPON_THIRDS);
      // An empty move, not nullopt: the other triangles stay in place instead of being hidden.
      return PointMove{};
    });
  }
  if (r.texture_is(256, 256, TEX_ETC1) && count == 6) {
    return d.move_and_redraw({131, 0.74F, 136, 129, 0.74F, 338});
  }
  return d.redraw();
}

// Works as a small state machine over successive draws. The 256 x 32 strip with 30 or more
// vertices opens the list and stores its scroll, the draws after it follow as list rows, and the
// large 256 x 256 Etc1 draw closes it. The branches after the active test serve the screen with
// the list closed, so their order matters.
velmor::gpu::raster::DrawResult weapon_top_kind_4(WeaponTop& d) {
  HudState& s = d.state;
  const PicaRegs& r = d.r;
  const std::size_t count = d.vertices.size();
  const velmor::gpu::raster::DrawResult dropped{true, 0};
  // Comes first because every texture_is test below fails with unit 0 off.
  if (!r.texture0_enabled()) {
    if (count == 6) {
      return d.move_and_redraw({163.8F, 0.89485455F, 144, -18.8F, 0.38391224F, 256});
    }
    if (s.weapon_list_active == 0) return d.redraw();
    return d.out_of_range() ? dropped : d.row_move();
  }
  if (r.texture_is(256, 32, TEX_ETC1A4) && count >= 30) {
    // The strip ends above the top edge, so there is no list to follow and later draws take the
    // closed branches.
    if (d.box.max_v <= 0) {
      s.weapon_list_active = 0;
      return dropped;
    }
    s.weapon_list_active = 1;
    // A strip starting at row -149.5 gives 100 x 0.45276 = 45.3, and one starting at -49.5 or
    // lower on the screen gives 0.
    const float scroll = std::max(0.0F, (-49.5F - d.box.min_v) * 0.45276F);
    s.weapon_list_scroll = scroll;
    const float vmin = d.box.min_v;
    // Any strip height is fitted to 170 rows before the 0.9375 factor, so an unscrolled strip
    // covers rows 239.1 to 398.4. The lower limit of 1 avoids dividing by zero for a flat box.
    const float k = 170 / std::max(d.box.max_v - d.box.min_v, 1.0F);
    move_points(d.vertices, [scroll, vmin, k](PatchPoint p) {
      return PatchPoint{(p.u - 9.9F) * 0.89325595F + 36,
                        0.9375F * ((p.v - vmin) * k + 0.78F * scroll + 255)};
    });
    return d.redraw();
  }
  if (r.texture_is(256, 32, TEX_ETC1A4)) {
    if (s.weapon_list_active == 0 || d.out_of_range()) return dropped;
    // Stored before row_move, which reads it through list_row, so this draw is already placed with
    // the 0.4 scale.
    if (d.box.min_v + s.weapon_list_scroll >= 195) s.weapon_list_narrow = 1;
    return d.row_move();
  }
  if (r.texture_is(256, 256, TEX_ETC1) && count > 99) {
    s.weapon_list_active = 0;
    s.weapon_list_narrow = 0;
    return d.redraw();
  }
  if (s.weapon_list_active != 0) {
    if (d.out_of_range()) return dropped;
    if (r.texture_is(256, 256, TEX_A4) && d.triangle_list()) {
      const float scroll = s.weapon_list_scroll;
      const PointMove row = d.list_row();
      return d.triangles([scroll, row](float, float cv) -> std::optional<PointMove> {
        // Hides text that scrolled past the top: with a scroll of 45, a centre at -60 gives -15
        // and goes, while one at -50 gives -5 and stays.
        if (cv > 500 || cv + scroll < -10) return std::nullopt;
        return row;
      });
    }
    return d.row_move();
  }
  if (r.texture_is(64, 64, TEX_LA4)) {
    // Cleared even when the draw is then dropped, so the next list starts with the wide scale.
    s.weapon_list_narrow = 0;
    if (d.out_of_range() || d.box.max_v < 10) return dropped;
    return d.triangles([](float, float cv) -> std::optional<PointMove> {
      if (cv < 175) return by(WEAPON_LIST_ICON);
      return std::nullopt;
    });
  }
  const std::uint32_t format = r.word(0x8E);
  // Only the format is compared, so the texture may have any size. Unit 0 is known to be on here.
  if (count == 54 && (format == TEX_ETC1 || format == TEX_ETC1A4)) {
    if (d.out_of_range() || d.box.max_v < 10) return dropped;
    return d.move_and_redraw({99.75F, 0.58F, 76, 274.85F, 0.58F, 382});
  }
  if (r.texture_is(32, 32, TEX_LA4)) {
    if (d.out_of_range() || d.box.max_v < 10 || d.box.min_u > 231) return dropped;
    // Elements from column 205 on belong to the side group and take its anchor, the others follow
    // the icons.
    return d.move_and_redraw(d.box.min_u >= 205 ? WEAPON_LIST_SIDE : WEAPON_LIST_ICON);
  }
  if (r.texture_is(256, 256, TEX_A4) && d.triangle_list()) {
    return d.triangles([](float cu, float cv) -> std::optional<PointMove> {
      if (cu > 240 || cv > 412 || cv < -12) return std::nullopt;
      // The left column only gets the row factor: row 400 goes to 375.
      if (cu < 28) return PointMove([](PatchPoint p) { return PatchPoint{p.u, 0.9375F * p.v}; });
      if (cu > 234) return std::nullopt;
      if (cu >= 212) return by(WEAPON_LIST_SIDE);
      return by({187.4F, 0.58F, 164, 200, 0.44F, 340});
    });
  }
  return d.redraw();
}

}  // namespace

// Takes the vertices by value, so the moves never reach the caller's list. The stored kind picks
// the handler.
velmor::gpu::raster::DrawResult draw_patch_5(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state,
    std::vector<velmor::gpu::shader::OutputVertex> vertices) {
  // Vertices that cannot be moved are drawn as they came, before any box is measured from them.
  if (!positions_movable(vertices)) return patch_redraw(regs, memory, gpu, state, vertices);
  WeaponTop d{{regs, memory, gpu, state, PicaRegs(regs), patch_box(vertices, TOP_ROWS), vertices}};
  // Tested ahead of the kinds, so this small corner quad is noted and left out on each of them.
  if (d.r.texture_is(256, 128, TEX_LA4) && vertices.size() == 6 && d.box.min_v >= 378 &&
      d.box.max_v <= 402 && d.box.min_u >= -2 && d.box.max_u <= 16) {
    state.corner_icon_seen = 1;
    return velmor::gpu::raster::DrawResult{true, 0};
  }
  static constexpr WeaponKindPatches<WeaponTop> PATCHES{weapon_top_kind_1, weapon_top_kind_2,
                                                        weapon_top_kind_3, weapon_top_kind_4};
  return patch_weapon_kind(state.weapon_select_kind, d, PATCHES);
}

}  // namespace qel::hud
