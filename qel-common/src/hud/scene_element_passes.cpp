// The scene element passes and the HUD texture tests.
#include "qel-common/src/hud/scene_element_passes.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/patches/patch_geometry.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "velmor-gpu/src/texture.hpp"

namespace qel::hud {
namespace {

using VertexList = std::vector<velmor::gpu::shader::OutputVertex>;
using enum velmor::gpu::TextureFormat;

// A texture of unit 0: a width and height of 0 take any size, a count of 0 any vertex count.
struct HudTexture {
  velmor::gpu::TextureFormat format;
  // A row leaves both at 0 or sets both, because only the width is tested for the "any size" case.
  // `{L4}` alone therefore matches an L4 texture of whatever size and vertex count.
  std::uint32_t width = 0, height = 0;
  std::size_t count = 0;
};

// The unit has to be on before format and size mean anything, so that test comes first. The size
// is one register word with the width in the upper 16 bits, so 64 x 8 is compared as 64 << 16 | 8
// = 4194312.
bool texture_matches(const PicaRegs& r, const HudTexture& t, std::size_t count) {
  if (!r.texture0_enabled() || velmor::gpu::texture_format_from(r.word(0x8E)) != t.format)
    return false;
  if (t.width != 0 && r.word(0x82) != (t.width << 16 | t.height)) return false;
  return t.count == 0 || t.count == count;
}

// The rows are alternatives and the first match ends the search, so their order does not affect
// the result. The table's length is a template parameter, which lets tables of different sizes
// share this function.
template <std::size_t N>
bool any_matches(const PicaRegs& r, const std::array<HudTexture, N>& table, std::size_t count) {
  return std::ranges::any_of(table,
                             [&](const HudTexture& t) { return texture_matches(r, t, count); });
}

// No row here or in SMALL_HUD_TEXTURES may set a vertex count: the two PicaRegs tests have no draw
// at hand and pass 0, which would never equal a row's non-zero count.
constexpr auto HUD_TEXTURES = std::to_array<HudTexture>({{Rgb565, 64, 8},
                                                         {La4, 16, 32},
                                                         {La4, 256, 128},
                                                         {Rgba4, 64, 64},
                                                         {Rgba8, 128, 128},
                                                         {Etc1A4, 128, 128},
                                                         {A4, 256, 256},
                                                         {L4, 512, 256}});
constexpr auto SMALL_HUD_TEXTURES = std::to_array<HudTexture>(
    {{Rgb565, 32, 8}, {L4}, {La4, 256, 128}, {La4, 256, 256}, {A4, 256, 256}});

constexpr auto KIND_1 =
    std::to_array<HudTexture>({{L4, 64, 64}, {La4, 256, 128}, {Etc1A4, 256, 128}, {A4, 256, 256}});
// The Etc1 512 x 256 row needs exactly 12 vertices; a 6-vertex draw of the same texture is not of
// this kind.
constexpr auto KIND_2 = std::to_array<HudTexture>(
    {{Etc1, 512, 256, 12}, {L4, 128, 128}, {La4, 256, 128}, {Etc1A4, 256, 128}, {A4, 256, 256}});
constexpr auto KIND_3 = std::to_array<HudTexture>({{La4, 8, 8},
                                                   {La4, 32, 32},
                                                   {L8, 32, 32},
                                                   {Etc1, 64, 64},
                                                   {La4, 64, 64},
                                                   {La4, 128, 128},
                                                   {La4, 256, 128},
                                                   {Etc1A4, 256, 128},
                                                   {A4, 256, 256},
                                                   {Etc1, 256, 256}});
// The two rows of size 0 and count 54 recognise a draw by format and vertex count alone: an Etc1
// 128 x 64 texture matches with 54 vertices and fails with 53. La4 256 x 128 is tied to 6
// vertices, so a 12-vertex draw of it is refused.
constexpr auto KIND_4 = std::to_array<HudTexture>({{La4, 64, 64},
                                                   {La4, 256, 128, 6},
                                                   {A4, 256, 256},
                                                   {Etc1, 256, 256},
                                                   {Etc1, 0, 0, 54},
                                                   {Etc1A4, 0, 0, 54},
                                                   {La4, 8, 8},
                                                   {Etc1A4, 16, 16},
                                                   {Etc1A4, 256, 32},
                                                   {Etc1, 32, 32},
                                                   {La4, 32, 32}});

// The box's extents.
float u_extent(const PatchBox& b) {
  return b.max_u - b.min_u;
}
float v_extent(const PatchBox& b) {
  return b.max_v - b.min_v;
}

// Every vertex through `move` on the target of `rows`.
template <typename Move>
void move_points(VertexList& list, float rows, Move move) {
  // The list is changed in place. Reading and writing must use the same `rows`, since it sets the
  // scale between a vertex's position and its v; a mismatch would shift every point even if `move`
  // returned it unchanged.
  for (velmor::gpu::shader::OutputVertex& vertex : list) {
    patch_write_back(vertex, move(patch_point(vertex, rows)), rows);
  }
}

// The icon pair's span when the text band placed it, else its usual place.
std::array<float, 2> icon_pair_span(const HudState& s) {
  // A span still at {0, 0} fails this test and takes the usual place, so no separate flag is
  // needed. The gap must exceed 20: {40, 60} is refused and {40, 60.5} accepted.
  if (s.icon_span[1] > s.icon_span[0] + 20) return s.icon_span;
  return {30.1F, 93.2F};
}

}  // namespace

bool PicaRegs::is_hud_texture() const {
  return any_matches(*this, HUD_TEXTURES, 0);
}

bool PicaRegs::is_small_hud_texture() const {
  return any_matches(*this, SMALL_HUD_TEXTURES, 0);
}

bool PicaRegs::is_tex64x64_rgb565() const {
  return texture_is(64, 64, static_cast<std::uint32_t>(Rgb565));
}

bool hud_texture_kind_matches(std::span<const std::uint32_t> regs, std::uint8_t kind,
                              std::size_t count) {
  const PicaRegs r(regs);
  // This has to precede the tables, because texture_matches refuses every row when the unit is
  // off. An untextured 6-vertex draw would otherwise never count as kind 4.
  if (!r.texture0_enabled()) return kind == 4 && count == 6;
  switch (kind) {
    case 1:
      return any_matches(r, KIND_1, count);
    case 2:
      return any_matches(r, KIND_2, count);
    case 3:
      return any_matches(r, KIND_3, count);
    case 4:
      return any_matches(r, KIND_4, count);
    default:
      return false;
  }
}

// The texture decides which single step applies. Glyph draws only update the state, the corner
// element is dropped and flagged, and the icon pair is moved; any other draw comes back as it was.
std::optional<VertexList> hud_pass_tex32x32(std::span<const std::uint32_t> regs, HudState& state,
                                            VertexList vertices) {
  const PicaRegs r(regs);
  const auto is = [&r](std::uint32_t w, std::uint32_t h, velmor::gpu::TextureFormat f) {
    return r.texture_is(w, h, static_cast<std::uint32_t>(f));
  };
  if (is(256, 256, A4)) {
    for (const velmor::gpu::shader::OutputVertex& vertex : vertices) {
      const auto [u, v] = patch_point(vertex, TOP_ROWS);
      // Two nested bands are measured. This wider one feeds text_band_end, and the narrower one
      // below feeds text_band_span; a glyph vertex at (30, 120) extends the first but not the
      // second.
      if (!(u >= 24 && u <= 60 && v >= 25 && v <= 395)) continue;
      state.text_band_end = std::max(state.text_band_end, v);
      if (u >= 28 && u <= 54 && v <= 106) {
        std::array<float, 2>& span = state.text_band_span;
        // Zero means "not set yet". That cannot clash with a real value, as v is at least 25 here.
        // Without the test, the minimum would stay stuck at 0.
        span[0] = span[0] == 0 ? v : std::min(span[0], v);
        span[1] = std::max(span[1], v);
      }
    }
    return vertices;
  }
  if (is(256, 128, La4) && vertices.size() == 6) {
    const PatchBox b = patch_box(vertices, TOP_ROWS);
    if (b.min_u >= -2 && b.max_u <= 16 && b.min_v >= 378 && b.max_v <= 402) {
      state.corner_icon_seen = 1;
      return std::nullopt;
    }
    return vertices;
  }
  // The pair is recognised by its 12 vertices; a 6-vertex draw of the same texture passes through
  // unmoved.
  if (is(32, 32, La4) && vertices.size() == 12) {
    const auto [lo, hi] = icon_pair_span(state);
    // The pair is drawn in one of two layouts, told apart by its lowest v. Each has its own source
    // point (d, c), which lands on (e, centre).
    const bool low = patch_box(vertices, TOP_ROWS).min_v > 17.5F;
    const float e = low ? 44.1F : 42.6F;
    const float d = low ? 49.0F : 47.2F;
    const float c = low ? 66.8F : 61.45F;
    const float centre = (lo + hi) / 2 + (low ? 1.6F : 0.0F);
    // The scale follows the span's length within limits. The usual span of 63.1 gives 78.6 / 94.9
    // = 0.828, while spans below about 52.8 stay at 0.72 and those above about 69.9 at 0.9.
    const float k = std::clamp((hi - lo + 15.5F) / 94.9F, 0.72F, 0.9F);
    move_points(vertices, TOP_ROWS, [&](PatchPoint p) {
      // With the usual span, the low layout's centre is 61.65 + 1.6 = 63.25, so a vertex at (59,
      // 20) moves to u = 10 * 0.82 + 44.1 = 52.3 and v = -46.8 * 0.828 + 63.25, about 24.5.
      return PatchPoint{(p.u - d) * 0.82F + e, (p.v - c) * k + centre};
    });
  }
  return vertices;
}

std::optional<VertexList> hud_pass_tex256x128_etc1(std::span<const std::uint32_t> regs,
                                                   VertexList vertices) {
  const PicaRegs r(regs);
  const PatchBox b = patch_box(vertices, BOTTOM_ROWS);
  const std::size_t count = vertices.size();
  const bool etc1_256x128 = r.texture_is(256, 128, static_cast<std::uint32_t>(Etc1));
  // Drops come before any movement, and the limits apply to the box as drawn.
  if ((etc1_256x128 && count > 200 && v_extent(b) <= 1200) ||
      (r.texture_is(256, 256, static_cast<std::uint32_t>(Etc1)) && u_extent(b) > 200) ||
      (!r.texture0_enabled() && u_extent(b) > 180 && v_extent(b) < 310)) {
    return std::nullopt;
  }
  // Taller Etc1 256 x 128 draws leave here unmoved, whatever their count. Smaller ones with 200
  // vertices or fewer go on to be squeezed like the rest.
  if (etc1_256x128 && v_extent(b) > 1200) return vertices;
  // The branches below exclude one another, so a draw is moved once. Each scales about its own
  // fixed row: the low group about 3, the rest about 160.
  const bool right = b.max_u >= 194 && b.min_u >= 190;
  if (right && b.max_v <= 65) {
    move_points(vertices, BOTTOM_ROWS,
                [](PatchPoint p) { return PatchPoint{p.u, (p.v - 3) * 0.45F + 3}; });
  } else if (right && b.min_v >= 215) {
    move_points(vertices, BOTTOM_ROWS, [](PatchPoint p) {
      return PatchPoint{(p.u - 195) * 1.32F + 195, (p.v - 286) * 0.594F + 280};
    });
  } else if (right && r.texture_is(16, 64, static_cast<std::uint32_t>(La4))) {
    // Rows 80.1 to 243.9 map linearly onto 44 to 242. A long strip is stretched along that line
    // itself, unclamped, so v 70 becomes about 31.8.
    if (v_extent(b) > 90) {
      move_points(vertices, BOTTOM_ROWS,
                  [](PatchPoint p) { return PatchPoint{p.u, (p.v - 80.1F) / 163.8F * 198 + 44}; });
    } else {
      // A short strip only has its centre mapped along that line, clamped to its ends, and keeps
      // the 0.45 squeeze around it. A strip from 100 to 150 has centre 125, which moves to about
      // 98.3, so its edge at 100 lands near 87.
      const float c = (b.min_v + b.max_v) / 2;
      const float t = std::clamp((c - 80.1F) / 163.8F, 0.0F, 1.0F) * 198 + 44;
      move_points(vertices, BOTTOM_ROWS,
                  [c, t](PatchPoint p) { return PatchPoint{p.u, (p.v - c) * 0.45F + t}; });
    }
  } else {
    move_points(vertices, BOTTOM_ROWS,
                [](PatchPoint p) { return PatchPoint{p.u, (p.v - 160) * 0.45F + 160}; });
  }
  return vertices;
}

// The intensity in the state selects the stricter rules, and finding the gauge sets it. Later
// draws with the same state are therefore judged differently from those before the gauge.
std::optional<VertexList> hud_pass_small_icons(std::span<const std::uint32_t> regs, HudState& state,
                                               VertexList vertices) {
  const PicaRegs r(regs);
  const PatchBox b = patch_box(vertices, BOTTOM_ROWS);
  const std::size_t count = vertices.size();
  const bool textured = r.texture0_enabled();
  const std::uint32_t size = r.word(0x82);
  const velmor::gpu::TextureFormat format = velmor::gpu::texture_format_from(r.word(0x8E));
  // The 64 x 64 rule, with or without the intensity.
  const auto icon = [&]() -> std::optional<VertexList> {
    if (format == Rgb565 && count == 6 && b.min_u >= 28 && b.max_u <= 92) return std::nullopt;
    // The list is captured by reference, so a plain return would copy it. The move empties it,
    // which is why callers return the result of `icon` at once.
    return std::move(vertices);
  };
  if (state.scene_crucible_intensity != 0) {
    if (!textured) {
      if (count == 6 && v_extent(b) > 300 && u_extent(b) > 220 && state.crucible_keep_fill == 0) {
        return std::nullopt;
      }
      return vertices;
    }
    if (size == (64u << 16 | 64)) return icon();
    if (size == (128u << 16 | 128)) {
      if (format == L4 && count == 6 && b.max_u > 150) return std::nullopt;
      return vertices;
    }
  } else {
    if (!textured) return vertices;
    if (size == (64u << 16 | 64)) return icon();
  }
  if (!r.texture_is(256, 128, static_cast<std::uint32_t>(Rgba4))) return vertices;
  const float v_span = v_extent(b);
  if (count >= 36 && count <= 60 && v_span >= 38 && v_span <= 52 && b.max_u >= 68 &&
      b.max_u <= 90) {
    // The centre comes from the whole gauge, dial included, before anything is discarded; the
    // needle is then looked for around it.
    const float centre = (b.min_v + b.max_v) / 2;
    state.crucible_gauge_centre = centre;
    state.crucible_gauge_seen = 1;
    state.scene_crucible_intensity = 1;
    VertexList kept;
    for (std::size_t i = 0; i + 3 <= count; i += 3) {
      // A triangle stays only if all three vertices fit, so kept triangles are whole and in their
      // drawn order. The loop condition leaves out an incomplete triangle at the end.
      const bool inside = std::all_of(vertices.begin() + static_cast<std::ptrdiff_t>(i),
                                      vertices.begin() + static_cast<std::ptrdiff_t>(i + 3),
                                      [centre](const velmor::gpu::shader::OutputVertex& vertex) {
                                        const PatchPoint p = patch_point(vertex, BOTTOM_ROWS);
                                        return p.u <= 16.5F && std::fabs(p.v - centre) <= 6;
                                      });
      if (inside)
        kept.insert(kept.end(), vertices.begin() + static_cast<std::ptrdiff_t>(i),
                    vertices.begin() + static_cast<std::ptrdiff_t>(i + 3));
    }
    // The state already records the gauge at this point, so it counts as seen even when nothing is
    // left to draw.
    if (kept.empty()) return std::nullopt;
    return kept;
  }
  if (b.min_u >= 31.5F && b.max_u <= 96) return std::nullopt;
  return vertices;
}

}  // namespace qel::hud
