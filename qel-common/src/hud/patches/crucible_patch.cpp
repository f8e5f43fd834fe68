// The crucible intensity screen's top patch, its opacity draw and the strip's quad layout.
#include <algorithm>
#include <array>
#include <cmath>

#include "qel-common/src/hud/hud_log.hpp"
#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/patches/key_fill.hpp"
#include "qel-common/src/hud/patches/patch_geometry.hpp"
#include "qel-common/src/hud/patches/patch_redraw.hpp"
#include "qel-common/src/hud/patches/top_patches.hpp"
#include "qel-common/src/hud/pica_regs.hpp"

namespace qel::hud {
namespace {

using Vertices = std::vector<velmor::gpu::shader::OutputVertex>;

// Replaces each top-screen draw it is given, recognising it by texture size and format, vertex
// count and bounding box. The 300-vertex strip works out which step is showing and keeps the
// running change (from, to, fade) in HudState. The other lists only read that change to show the
// old picture and then the new one, so they follow whatever the strip last stored. Vertices are
// handled as u and v on the 240 by 400 target, and changed lists end in patch_redraw.
constexpr float STRIP_SPACING = 356.6287F;
constexpr float STRIP_ORIGIN = 21.02F;

// Narrows u about a fixed pair of points: 44 goes to 25, and 118 goes to about 89.9.
float strip_u(float u) {
  return (u - 44) * 0.87741935F + 25;
}

float smoothstep(float f) {
  return (3 - 2 * f) * f * f;
}

// Quads of a 6-vertex group: the box of its points.
PatchBox group_box(std::span<const PatchPoint> points) {
  // Starting from the first point means the span must hold at least one; the caller passes six.
  PatchBox b{points[0].u, points[0].v, points[0].u, points[0].v};
  for (const PatchPoint& p : points) {
    b.min_u = std::min(b.min_u, p.u);
    b.max_u = std::max(b.max_u, p.u);
    b.min_v = std::min(b.min_v, p.v);
    b.max_v = std::max(b.max_v, p.v);
  }
  return b;
}

// The strip's vertices re-laid in place after a move of `shift` along v.
void relay_strip(Vertices& vertices, float shift) {
  for (velmor::gpu::shader::OutputVertex& v : vertices) {
    PatchPoint p = patch_point(v, TOP_ROWS);
    p.v += shift;
    // The window is tested after the shift, vertex by vertex. A vertex inside it is pulled to u
    // 43.8, which strip_u turns into about 24.8, so that stretch of the strip folds onto its edge.
    if (p.v >= 136 && p.v <= 264 && p.u >= 75 && p.u <= 118) p.u = 43.8F;
    patch_write_back(v, {strip_u(p.u), p.v}, TOP_ROWS);
  }
}

// The u mapping in place, v moved by `shift`.
Vertices mapped_copy(const Vertices& vertices, float shift) {
  Vertices out = vertices;
  for (velmor::gpu::shader::OutputVertex& v : out) {
    const PatchPoint p = patch_point(v, TOP_ROWS);
    patch_write_back(v, {strip_u(p.u), p.v + shift}, TOP_ROWS);
  }
  return out;
}

// Holds references and a span into the caller's arguments, so it must not outlive the draw_patch_7
// call that builds it.
struct CrucibleDraw {
  std::span<const std::uint32_t> regs;
  const velmor::gpu::MemoryContext& memory;
  velmor::gpu::Gpu& gpu;
  HudState& state;

  velmor::gpu::raster::DrawResult at(Vertices list, float opacity) {
    return draw_with_opacity(regs, memory, gpu, state, std::move(list), opacity);
  }
  // The previous picture at 1 - S, then the current one at S, while a dissolve runs.
  velmor::gpu::raster::DrawResult dissolve(Vertices before, Vertices now) {
    const HudState& s = state;
    const float k = smoothstep(s.crucible_fade);
    // Past 0.996 the old picture is no longer drawn. A fade starting at 0.06 is at 0.94 (eased
    // 0.990) after 16 steps of 0.055 and at 0.995 (eased 0.9999) after 17, which ends the
    // dissolve.
    if (s.crucible_from != s.crucible_to && k < 0.996F) {
      (void)at(std::move(before), 1 - k);
      return at(std::move(now), k);
    }
    return at(std::move(now), 1);
  }
};

velmor::gpu::raster::DrawResult crucible_strip(CrucibleDraw& d, const PicaRegs& r,
                                               Vertices vertices, float vmin) {
  HudState& s = d.state;
  // Each step moves the strip up by one spacing: a top edge at 21.02 is step 0, and one at
  // -1048.87 is step 3.
  const float steps = std::round((STRIP_ORIGIN - vmin) / STRIP_SPACING);
  // A NaN or infinite quotient becomes 0 first, because neither could be converted to an integer.
  auto n = static_cast<std::uint8_t>(std::clamp(std::isfinite(steps) ? steps : 0.0F, 0.0F, 9.0F));
  const std::uint32_t buffer = r.word(0x11D);
  // The first strip seen sets from and to alike with the fade complete, so nothing dissolves on
  // entry.
  if (s.crucible_started == 0) {
    s.crucible_started = 1;
    s.crucible_from = n;
    s.crucible_to = n;
    s.crucible_fade = 1;
    s.crucible_buffer = buffer;
    s.crucible_tint =
        n < 2 ? std::array<float, 3>{0.08F, 0.09F, 0.15F} : std::array<float, 3>{0.14F, 0.03F, 0};
  } else if (s.crucible_buffer == 0 || s.crucible_buffer == buffer) {
    s.crucible_buffer = buffer;
    if (n == s.crucible_to) {
      s.crucible_fade = std::min(1.0F, s.crucible_fade + 0.055F);
    } else {
      hud_log().debug("HUD intensity strip {} to {}", s.crucible_to, n);
      // A change that arrives early in a fade keeps the older start, since at 0.3 the interrupted
      // picture has only reached 0.216. Going 2 to 3 and quickly back to 2 leaves from and to
      // equal, so no dissolve is drawn.
      if (s.crucible_fade >= 0.3F) s.crucible_from = s.crucible_to;
      s.crucible_to = n;
      // Starting at 0.06 instead of 0 gives an eased opacity of about 0.0104, above the 0.004
      // below which draw_with_opacity draws nothing.
      s.crucible_fade = 0.06F;
    }
  } else {
    // A draw into another buffer takes the stored target step and leaves the state as it is.
    n = s.crucible_to;
  }
  const float k = smoothstep(s.crucible_fade);
  if (s.crucible_from == n || k >= 0.996F) {
    relay_strip(vertices, 0);
    return d.at(std::move(vertices), 1);
  }
  // The copy has to be taken before relay_strip changes the vertices in place.
  Vertices before = vertices;
  // Moving by the step difference puts the old step where it used to stand: from 2 to 3 the top
  // edge goes from -1048.87 to -692.24. The old picture is drawn at full opacity here, unlike in
  // dissolve, and the new one is laid over it at k.
  relay_strip(before,
              (static_cast<float>(n) - static_cast<float>(s.crucible_from)) * STRIP_SPACING);
  (void)d.at(std::move(before), 1);
  relay_strip(vertices, 0);
  return d.at(std::move(vertices), k);
}

velmor::gpu::raster::DrawResult crucible_side_masks(CrucibleDraw& d, const PicaRegs& r,
                                                    const Vertices& vertices) {
  HudState& s = d.state;
  const velmor::gpu::shader::OutputVertex& first = vertices[0];
  if (s.crucible_buffer == 0 || s.crucible_buffer == r.word(0x11D)) {
    for (std::size_t c = 0; c < 3; ++c) {
      // Moves the stored tint 11 percent of the way to the vertex colour on each draw: 0.14
      // heading for 0.24 becomes 0.151.
      s.crucible_tint[c] += (first.color[c] - s.crucible_tint[c]) * 0.11F;
    }
  }
  std::vector<std::uint32_t> copy = full_register_copy(d.regs);
  // Culling, the alpha test and the depth test go off, the primitive becomes a plain triangle list
  // and blending replaces the target. The combiners give constant opaque black, so nothing in the
  // original draw's state can hide the masks.
  copy[0x40] = 0;
  copy[0x104] &= ~1U;
  copy[0x107] = (copy[0x107] & ~0xFFFU) | 0xF00;
  copy[0x25E] &= ~0x300U;
  copy[0x100] = (copy[0x100] & 0xFF1BFE00) | 0x00E40100;
  copy[0x101] = 0x01010000;
  for (const std::size_t stage : {0xC0U, 0xC8U, 0xD0U, 0xD8U, 0xF0U, 0xF8U}) {
    copy[stage] = stage == 0xC0 ? 0x000E000E : 0x000F000F;
    copy[stage + 1] = 0;
    copy[stage + 2] = 0;
    copy[stage + 3] = 0xFF000000;
    copy[stage + 4] = 0;
  }
  const float w = first.position[3];
  Vertices masks;
  // In pixels the two bands cover u from -2 to 25 and from 161 to 242, with v from -4 to 404. They
  // overrun the target's edges and leave the middle open.
  for (const auto [x0, x1] : {std::array<float, 2>{0.7916666F, 1.0166667F},
                              std::array<float, 2>{-1.0166667F, -0.34166664F}}) {
    const std::array<std::array<float, 2>, 6> corners{
        {{x0, -1.02F}, {x1, -1.02F}, {x1, 1.02F}, {x0, -1.02F}, {x1, 1.02F}, {x0, 1.02F}}};
    for (const auto [x, y] : corners) {
      velmor::gpu::shader::OutputVertex v = first;
      // Multiplying by w cancels the later division by w, so the corners land at the listed
      // coordinates.
      v.position = {x * w, y * w, first.position[2], w};
      v.color = {0, 0, 0, 1};
      masks.push_back(v);
    }
  }
  return patch_redraw(copy, d.memory, d.gpu, s, masks);
}

velmor::gpu::raster::DrawResult crucible_element(CrucibleDraw& d, const PicaRegs& r,
                                                 Vertices vertices, const PatchBox& box) {
  HudState& s = d.state;
  const auto move_all = [&vertices](auto&& to) {
    for (velmor::gpu::shader::OutputVertex& v : vertices) {
      patch_write_back(v, to(patch_point(v, TOP_ROWS)), TOP_ROWS);
    }
  };
  if (box.min_u >= 156 && box.min_u <= 242 && box.max_u <= 252 &&
      (box.min_v >= -20 || box.max_v <= 420)) {
    if (r.texture_is(64, 64, TEX_LA4) && vertices.size() < 480 && box.min_u >= 168 &&
        box.min_u < 185) {
      // Stores the shift that brings this draw's middle row to 255: a box from 300 to 340 gives
      // -65. Later draws in the same region reuse it, so they line up only if this one comes
      // first.
      s.crucible_badge_shift = 255 - (box.min_v + box.max_v) / 2;
    }
    const float shift = s.crucible_badge_shift;
    move_all([shift](PatchPoint p) { return PatchPoint{p.u - 6, p.v + shift}; });
  } else if (r.texture_is(256, 256, TEX_A4) && ((r.word(0x25E) >> 8) & 3) == 0 && box.max_u <= 28) {
    move_all([](PatchPoint p) { return PatchPoint{p.u - 3, p.v}; });
  } else if (box.min_u >= 12 && box.min_v >= 150 && box.max_v <= 252 && box.max_u <= 105) {
    // Scales by 0.8 and moves the group across: (21, 146) goes to (166, 16), and (105, 252) to
    // about (233.2, 100.8).
    move_all(
        [](PatchPoint p) { return PatchPoint{(p.u - 21) * 0.8F + 166, (p.v - 146) * 0.8F + 16}; });
  }
  return d.at(std::move(vertices), 1);
}

}  // namespace

velmor::gpu::raster::DrawResult draw_with_opacity(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state, std::vector<velmor::gpu::shader::OutputVertex> vertices,
    float opacity) {
  // NaN counts as 0 and draws nothing; std::clamp alone would let it through to the integer
  // conversion below.
  const float c = std::clamp(std::isnan(opacity) ? 0.0F : opacity, 0.0F, 1.0F);
  if (c <= 0.004F) return velmor::gpu::raster::DrawResult{true, 0};
  if (c >= 0.996F) return patch_redraw(regs, memory, gpu, state, vertices);
  const auto a = static_cast<std::uint32_t>(std::clamp(std::round(255 * c), 0.0F, 255.0F));
  std::vector<std::uint32_t> copy = full_register_copy(regs);
  // With blending off, the constant blend alpha weighs the draw against the target, so the
  // combiners can stay as they are.
  if ((copy[0x100] & 0x100) == 0) {
    copy[0x100] = (copy[0x100] & 0xFF1BFE00) | 0x00E40100;
    copy[0x101] = 0x01DC0000;
    copy[0x103] = a << 24;
  } else if ((copy[0xF8] & 0x000F000F) != 0x000F000F || (copy[0xF9] & 0x000F00FF) != 0 ||
             copy[0xFA] != 0) {
    // The last combiner stage is already doing work, so the opacity goes into the vertex alpha
    // instead of overwriting that stage.
    for (velmor::gpu::shader::OutputVertex& v : vertices) v.color[3] *= c;
  } else {
    // The last stage only passes its input on, so it can be reused to multiply alpha by the
    // constant: 0.5 becomes 128 of 255.
    copy[0xF8] = 0x00EF000F;
    copy[0xFA] = 0x00010000;
    copy[0xFB] = a << 24;
    copy[0xFC] = 0;
  }
  return patch_redraw(copy, memory, gpu, state, vertices);
}

std::vector<velmor::gpu::shader::OutputVertex> layout_intensity_quads(
    std::span<const velmor::gpu::shader::OutputVertex> vertices, float shift) {
  Vertices out;
  // Works on whole quads of six vertices; an incomplete group at the end is left out.
  for (std::size_t q = 0; q + 6 <= vertices.size(); q += 6) {
    std::array<PatchPoint, 6> p{};
    for (std::size_t i = 0; i < 6; ++i) {
      p[i] = patch_point(vertices[q + i], TOP_ROWS);
      p[i].v += shift;
    }
    const PatchBox b = group_box(p);
    if (b.min_v >= 15 && b.max_v <= 385) {
      // Quads in the middle band are dropped whole, after the shift, so the same quad can survive
      // in one picture of a dissolve and not in the other.
      if (b.min_v >= 136 && b.max_v <= 264 && b.max_u > 56 && b.min_u < 118) continue;
      if (b.min_u >= 33 && b.max_u <= 58) {
        // Stretches the quads above and below the emptied band until they meet. One spanning 100
        // to 148 now ends at 200.5 and one spanning 252 to 300 starts at 199.5, so they overlap by
        // a row and leave no gap.
        if (std::abs(b.max_v - 148) <= 18) {
          for (PatchPoint& x : p) {
            if (x.v > b.max_v - 3) x.v = 200.5F;
          }
        } else if (std::abs(b.min_v - 252) <= 18) {
          for (PatchPoint& x : p) {
            if (x.v < b.min_v + 3) x.v = 199.5F;
          }
        }
      }
    }
    for (std::size_t i = 0; i < 6; ++i) {
      velmor::gpu::shader::OutputVertex v = vertices[q + i];
      patch_write_back(v, {strip_u(p[i].u), p[i].v}, TOP_ROWS);
      out.push_back(v);
    }
  }
  return out;
}

velmor::gpu::raster::DrawResult draw_patch_7(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state,
    std::vector<velmor::gpu::shader::OutputVertex> vertices) {
  if (vertices.empty()) return velmor::gpu::raster::DrawResult{true, 0};
  const PatchBox box = patch_box(vertices, TOP_ROWS);
  // Also catches lists whose positions are all NaN, because patch_box then leaves min_u at the
  // largest float.
  if (box.min_u > 250) return velmor::gpu::raster::DrawResult{true, 0};
  const PicaRegs r(regs);
  CrucibleDraw d{regs, memory, gpu, state};
  const std::size_t count = vertices.size();
  // Moves a list drawn at the new step back to where the old step stood; it is zero when from and
  // to are equal.
  const float shift =
      (static_cast<float>(state.crucible_to) - static_cast<float>(state.crucible_from)) *
      STRIP_SPACING;
  if (r.texture_is(64, 64, TEX_LA4) && count >= 480) {
    return d.dissolve(layout_intensity_quads(vertices, shift), layout_intensity_quads(vertices, 0));
  }
  if (r.texture_is(128, 64, TEX_ETC1) && count == 300) {
    return crucible_strip(d, r, std::move(vertices), box.min_v);
  }
  if (r.texture_is(256, 128, TEX_LA4) && count == 6 && box.min_u >= -2 && box.min_v >= 378 &&
      box.max_v <= 402 && box.max_u <= 16) {
    return velmor::gpu::raster::DrawResult{true, 0};
  }
  if (r.texture_is(256, 256, TEX_L4) && count >= 600) {
    return d.dissolve(mapped_copy(vertices, shift), mapped_copy(vertices, 0));
  }
  if (r.texture_is(256, 256, TEX_L4) && count == 120) {
    // The 120-vertex list is never drawn itself: one that starts left of the screen is replaced by
    // the black masks, and any other is dropped.
    if (box.min_u < 0) return crucible_side_masks(d, r, vertices);
    return velmor::gpu::raster::DrawResult{true, 0};
  }
  return crucible_element(d, r, std::move(vertices), box);
}

}  // namespace qel::hud
