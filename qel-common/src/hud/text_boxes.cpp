// Text boxes of the 512 x 128 targets and the text-strip split.
#include "qel-common/src/hud/text_boxes.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "qel-common/src/hud/hud_factors.hpp"
#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/patches/fade_and_shadow.hpp"
#include "qel-common/src/hud/patches/patch_redraw.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/cpu_shading.hpp"
#include "velmor-gpu/src/raster/draw.hpp"
#include "velmor-gpu/src/raster/end_frame.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"

namespace qel::hud {
namespace {

using velmor::gpu::shader::OutputVertex;

// How far a vertex's texture coordinate 2 may sit from a corner of its quad and still count as
// that corner.
constexpr float CORNER = 0.0001F;
// The looser tolerance between quads: ranges 0.0011 apart already count as different parts of the
// texture.
constexpr float SAME_QUAD = 0.001F;

float u2(const OutputVertex& v) {
  return v.texcoords[4];
}
float v2(const OutputVertex& v) {
  return v.texcoords[5];
}

// Rounds to the nearest 1/16 pixel, so 10.03 becomes 10.0 and small rounding noise from the divide
// by w does not shift a box edge.
float sixteenth(float value) {
  return std::round(value * 16.0F) / 16.0F;
}

// Tag 0 means the target is not known, so it matches any other tag.
bool tags_allow(std::uint32_t a, std::uint32_t b) {
  return a == 0 || b == 0 || a == b;
}

// Grows `to` by `from`; a NaN never replaces.
void widen(TextBox& to, const TextBox& from) {
  if (from.row_min < to.row_min) to.row_min = from.row_min;
  if (from.row_max > to.row_max) to.row_max = from.row_max;
  if (from.column_min < to.column_min) to.column_min = from.column_min;
  if (from.column_max > to.column_max) to.column_max = from.column_max;
}

struct Ranges {
  float min_u, max_u, min_v, max_v;
};

// Reads six[0] to start, so the span must not be empty. fmin and fmax pass over a NaN when the
// other value is a number.
Ranges texcoord2_ranges(std::span<const OutputVertex> six) {
  Ranges r{u2(six[0]), u2(six[0]), v2(six[0]), v2(six[0])};
  for (const OutputVertex& v : six) {
    r.min_u = std::fmin(r.min_u, u2(v));
    r.max_u = std::fmax(r.max_u, u2(v));
    r.min_v = std::fmin(r.min_v, v2(v));
    r.max_v = std::fmax(r.max_v, v2(v));
  }
  return r;
}

// False when either value is NaN, so callers treat such a coordinate as a mismatch.
bool near(float a, float b, float within) {
  return std::fabs(a - b) <= within;
}

}  // namespace

// The register counts in units of 8 bytes, hence the shift by 3. Bits pushed past the top are lost
// and the mask clears bit 31.
std::uint32_t text_box_tag(std::uint32_t location_word) {
  return (location_word << 3) & 0x7FFFFFF8U;
}

void record_text_boxes(std::span<const std::uint32_t> regs, velmor::gpu::Gpu& gpu, HudState& state,
                       const velmor::gpu::raster::DrawVertices& vertices) {
  const std::optional<std::vector<OutputVertex>> shaded =
      shaded_draw_vertices(regs, vertices, gpu.shading_options);
  if (!shaded) return;
  const PicaRegs r(regs);
  const bool text = r.texture0_enabled() && r.word(0x8E) == TEX_A4;
  const std::uint32_t tag = text_box_tag(r.word(0x11D));
  std::vector<TextBox>& boxes = state.text_boxes;
  std::vector<std::uint32_t>& tags = state.text_box_tags;
  // The two lists run in parallel by index. Boxes that came without a tag get 0 and so match any
  // target.
  tags.resize(boxes.size(), 0);

  for (std::size_t i = 0; i + 3 <= shaded->size(); i += 3) {
    std::array<float, 3> xs{};
    std::array<float, 3> ys{};
    bool kept = true;
    for (std::size_t k = 0; k < 3; ++k) {
      const auto [x, y, z, w] = (*shaded)[i + k].position;
      // Written as a negated comparison so that a NaN w is refused too. One bad vertex drops the
      // whole triangle.
      if (!(std::fabs(w) >= 1e-8F)) {
        kept = false;
        break;
      }
      // Clip -1 to 1 becomes 0 to 512 along x and 0 to 128 along y: x / w of -0.5 gives column
      // 128.
      xs[k] = sixteenth((x / w * 0.5F + 0.5F) * 512.0F);
      ys[k] = sixteenth((y / w * 0.5F + 0.5F) * 128.0F);
    }
    if (!kept) continue;
    const TextBox t{
        std::fmin(std::fmin(ys[0], ys[1]), ys[2]), std::fmax(std::fmax(ys[0], ys[1]), ys[2]),
        std::fmin(std::fmin(xs[0], xs[1]), xs[2]), std::fmax(std::fmax(xs[0], xs[1]), xs[2])};
    if (text) {
      bool merged = false;
      for (std::size_t b = 0; b < boxes.size(); ++b) {
        const float overlap =
            std::min(t.row_max, boxes[b].row_max) - std::max(t.row_min, boxes[b].row_min);
        // The triangle joins the first box that covers at least half of its own height. Rows 18-30
        // against a box of 16-32 overlap by 12, and 12 <= 24 holds. Boxes lying apart give a
        // negative overlap and never join.
        if (tags_allow(tags[b], tag) && t.row_max - t.row_min <= 2 * overlap) {
          widen(boxes[b], t);
          if (tags[b] == 0) tags[b] = tag;
          merged = true;
          break;
        }
      }
      if (!merged) {
        // With 64 boxes held the front one makes room, and its tag goes with it to keep the
        // indices matched.
        if (boxes.size() > TEXT_BOXES_HELD - 1) {
          boxes.erase(boxes.begin());
          tags.erase(tags.begin());
        }
        boxes.push_back(t);
        tags.push_back(tag);
      }
    } else {
      // Runs from the back so that an erase does not shift the boxes still to be visited.
      for (std::size_t b = boxes.size(); b-- > 0;) {
        // Columns play no part: a draw over rows 0-40 removes a box of rows 16-32 however narrow
        // it is, and leaves one of rows 48-64.
        if (tags_allow(tags[b], tag) && t.row_min < boxes[b].row_max &&
            t.row_max > boxes[b].row_min) {
          boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(b));
          tags.erase(tags.begin() + static_cast<std::ptrdiff_t>(b));
        }
      }
    }
  }
}

std::vector<TextBox> collect_tagged_items(std::span<const TextBox> boxes,
                                          std::span<const std::uint32_t> tags,
                                          std::uint32_t wanted) {
  std::vector<TextBox> out;
  // Stops at the shorter list, so a box without a tag entry is left out.
  for (std::size_t i = 0; i < boxes.size() && i < tags.size(); ++i) {
    if (tags[i] == 0 || tags[i] == wanted) out.push_back(boxes[i]);
  }
  return out;
}

// Only the first quad's position is tested; the later ones need only show the same texture range,
// wherever they lie.
bool is_right_column_quads(std::span<const OutputVertex> vertices) {
  const std::size_t count = vertices.size();
  if (count < 6 || count % 6 != 0) return false;
  float min_a = 0, max_a = 0, min_b = 0, max_b = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    const auto [x, y, z, w] = vertices[i].position;
    if (!std::isfinite(w) || !(std::fabs(w) >= 1e-6F)) return false;
    const float a = (x / w * 0.5F + 0.5F) * 240.0F;
    const float b = (y / w * 0.5F + 0.5F) * 400.0F;
    min_a = i == 0 ? a : std::fmin(min_a, a);
    max_a = i == 0 ? a : std::fmax(max_a, a);
    min_b = i == 0 ? b : std::fmin(min_b, b);
    max_b = i == 0 ? b : std::fmax(max_b, b);
  }
  const float span_a = max_a - min_a;
  // Both bounds checks are negated as a whole, so a NaN bound fails them. A quad over 20-40 by
  // 100-300 passes.
  if (!(min_a >= 2 && max_a <= 72 && span_a >= 10 && span_a <= 68)) return false;
  if (!(min_b >= 2 && max_b - min_b >= 8 && max_b >= 200 && max_b <= 398)) return false;
  const Ranges first = texcoord2_ranges(vertices.subspan(0, 6));
  for (std::size_t q = 6; q < count; q += 6) {
    const Ranges r = texcoord2_ranges(vertices.subspan(q, 6));
    if (!near(r.min_u, first.min_u, SAME_QUAD) || !near(r.max_u, first.max_u, SAME_QUAD) ||
        !near(r.min_v, first.min_v, SAME_QUAD) || !near(r.max_v, first.max_v, SAME_QUAD)) {
      return false;
    }
  }
  return true;
}

// Takes the first vertex that fits each corner. The result is in a fixed order whatever the order
// of the triangles, which the split relies on when it indexes corners 0 to 3.
std::optional<std::array<OutputVertex, 4>> quad_corners(std::span<const OutputVertex> six) {
  const Ranges r = texcoord2_ranges(six);
  const std::array<std::array<float, 2>, 4> wanted{
      {{r.min_u, r.min_v}, {r.min_u, r.max_v}, {r.max_u, r.min_v}, {r.max_u, r.max_v}}};
  std::array<OutputVertex, 4> out{};
  for (std::size_t c = 0; c < 4; ++c) {
    const auto it = std::ranges::find_if(six, [&](const OutputVertex& v) {
      return near(u2(v), wanted[c][0], CORNER) && near(v2(v), wanted[c][1], CORNER);
    });
    if (it == six.end()) return std::nullopt;
    out[c] = *it;
  }
  return out;
}

std::optional<std::vector<OutputVertex>> hud_split_text_quads(
    std::span<const OutputVertex> vertices, std::span<const TextBox> boxes) {
  const std::size_t count = vertices.size();
  if (count == 0 || count % 6 != 0 || boxes.empty()) return std::nullopt;
  std::vector<std::array<OutputVertex, 4>> corners;
  for (std::size_t q = 0; q < count; q += 6) {
    std::optional<std::array<OutputVertex, 4>> c = quad_corners(vertices.subspan(q, 6));
    if (!c) return std::nullopt;
    corners.push_back(*c);
  }
  // The strip shows u from d to f_u and v from e to g.
  const float d = u2(corners[0][0]);
  const float e = v2(corners[0][0]);
  const float f_u = u2(corners[0][3]);
  const float g = v2(corners[0][3]);
  // Rows, cuts and centres are worked out once from the first quad, so the others must show the
  // same range.
  for (const std::array<OutputVertex, 4>& c : corners) {
    if (!near(u2(c[0]), d, SAME_QUAD) || !near(v2(c[0]), e, SAME_QUAD) ||
        !near(u2(c[3]), f_u, SAME_QUAD) || !near(v2(c[3]), g, SAME_QUAD)) {
      return std::nullopt;
    }
  }

  struct Row {
    float r0, r1, c0, c1;
  };
  std::vector<Row> rows;
  for (const TextBox& b : boxes) {
    // A line belongs to the strip when its middle lies strictly inside: rows 48-64 have their
    // middle at 56 / 128 = 0.4375.
    const float mid = (b.row_min + b.row_max) / 2 / 128;
    if (mid > e && mid < g) {
      rows.push_back({b.row_min / 128, b.row_max / 128, b.column_min / 512, b.column_max / 512});
    }
  }
  if (rows.empty()) return std::nullopt;
  // strong_order is a total order even with NaN, which the sort needs; a plain < would not give
  // that.
  std::ranges::stable_sort(rows, [](const Row& a, const Row& b) {
    return std::strong_order(a.r0, b.r0) == std::strong_ordering::less;
  });
  // Both spans are divisors below.
  if (std::fabs(f_u - d) < 1e-5F || std::fabs(g - e) < 1e-5F) return std::nullopt;

  const OutputVertex& c0 = corners[0][0];
  const OutputVertex& c2 = corners[0][2];
  // Clip y at the u min edge, and its change across to the u max edge.
  const float y0 = c0.position[1] / c0.position[3];
  const float dy = c2.position[1] / c2.position[3] - y0;

  struct Piece {
    float centre, w0, w1;
  };
  std::vector<Piece> pieces;
  for (const Row& row : rows) {
    // Clip y where the middle of the line shows now. Columns 0.25-0.5 in a quad with u 0-1 over y
    // -0.5 to 0.5 give -0.125.
    const float centre = y0 + dy * ((row.c0 + row.c1) / 2 - d) / (f_u - d);
    const float lo = std::max(row.c0 - 1.0F / 256, 0.0F);
    const float hi = std::min(row.c1 + 1.0F / 256, 1.0F);
    // w0 and w1 are fractions across the quad's u range, normally 0 and 1. Where the quad's edge
    // cuts through the line, they go past it to the line's own end plus two texels, so the cut-off
    // glyphs show.
    float w0 = row.c0 < d && d < row.c1 && lo <= d ? (lo - d) / (f_u - d) : 0.0F;
    float w1 = row.c0 < f_u && f_u < row.c1 && hi >= f_u ? (hi - d) / (f_u - d) : 1.0F;
    if (std::fabs(dy) > 1e-5F) {
      // An edge past the quad reaches at most 0.98 from the piece's centre.
      const auto pull = [&](float w) {
        const float off = dy * w + y0 - centre;
        if (!(std::fabs(off) > 0.98F)) return w;
        return (centre + std::copysign(0.98F, off) - y0) / dy;
      };
      // For u 0.25-0.75 over y -0.9 to 0.9 and columns 0.125-0.875, w0 starts near -0.258 and is
      // pulled to about -0.044, which lands on y -0.98. The min and max keep the pull from cutting
      // into the quad itself.
      if (w0 < 0) w0 = std::min(pull(w0), 0.0F);
      if (w1 > 1) w1 = std::max(pull(w1), 1.0F);
    }
    pieces.push_back({centre, w0, w1});
  }

  std::vector<float> cuts;
  float first = e;
  for (const TextBox& b : boxes) {
    const float mid = (b.row_min + b.row_max) / 2 / 128;
    // A line centred above the strip may reach into it; the first piece then starts below that
    // line, unless it runs into the first row.
    if (mid <= e && b.row_max / 128 <= rows.front().r0) first = std::max(first, b.row_max / 128);
  }
  cuts.push_back(first);
  // Neighbouring lines part halfway across their gap: rows 16-32 and 48-64 are cut at row 40, v
  // 0.3125.
  for (std::size_t i = 0; i + 1 < rows.size(); ++i)
    cuts.push_back((rows[i].r1 + rows[i + 1].r0) / 2);
  float last = g;
  const Row& back = rows.back();
  // A following line may trim the last piece only if it starts past 85% of the last row's height.
  // For rows 80-96 that is row 93.6.
  const float floor = back.r0 + 0.85F * std::max(back.r1 - back.r0, 0.0F);
  for (const TextBox& b : boxes) {
    const float mid = (b.row_min + b.row_max) / 2 / 128;
    if (mid >= g && b.row_min / 128 >= floor) last = std::min(last, b.row_min / 128);
  }
  cuts.push_back(last);

  std::vector<OutputVertex> out;
  out.reserve(count * rows.size());
  for (std::size_t q = 0; q < corners.size(); ++q) {
    const std::array<OutputVertex, 4>& c = corners[q];
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      // The cuts number one more than the pieces, so piece i lies between cuts i and i + 1, here
      // as fractions of the quad's v range.
      const float a = (cuts[i] - e) / (g - e);
      const float b = (cuts[i + 1] - e) / (g - e);
      for (std::size_t k = 0; k < 6; ++k) {
        const OutputVertex& v = vertices[q * 6 + k];
        // Each new vertex takes the place of a source vertex, so the triangles keep their order
        // and winding. Its u side picks w0 or w1, its v side the upper or lower cut.
        const bool d_side = near(u2(v), d, CORNER);
        const float fraction = d_side ? pieces[i].w0 : pieces[i].w1;
        const float side_v = d_side ? v2(c[0]) : v2(c[2]);
        const float level = near(v2(v), side_v, CORNER) ? a : b;
        const OutputVertex left = OutputVertex::lerp(c[0], c[1], level);
        const OutputVertex right = OutputVertex::lerp(c[2], c[3], level);
        OutputVertex made;
        if (std::fabs(fraction) <= 1e-6F) {
          made = left;
        } else if (std::fabs(fraction - 1) <= 1e-6F) {
          made = right;
        } else {
          made = OutputVertex::lerp(left, right, fraction);
          // A fraction outside 0 to 1 extrapolates, which can push colours out of range.
          for (float& channel : made.color) channel = std::clamp(channel, 0.0F, 1.0F);
        }
        // The shift is in y / w, so it is scaled by w before the subtraction.
        made.position[1] -= pieces[i].centre * made.position[3];
        out.push_back(made);
      }
    }
  }
  return out;
}

std::optional<velmor::gpu::raster::DrawResult> right_column_step(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state, const velmor::gpu::raster::DrawVertices& source,
    std::span<const OutputVertex> shaded) {
  if (!is_right_column_quads(shaded)) return std::nullopt;
  const PicaRegs r(regs);
  // Must come before the frame end below, which counts this value up.
  state.frames_since_right_column = 0;
  state.panel_hold = 0;
  const RedrawScope scope(state.redraw_in_progress);
  bool& frame_end_done = gpu.top_frame.end_frame_suppressed;
  if (state.top_target_known != 0 && state.top_target[0] == r.word(0x11D) && !frame_end_done) {
    // Marked before the call, so later strips of the same frame do not end it again.
    frame_end_done = true;
    velmor::gpu::raster::end_frame(memory, gpu);
  }
  // The strip's texture address, in the same form as the tags, picks the boxes recorded while that
  // picture was the target. Without a usable tag, or with lists of unequal length, all boxes are
  // used.
  const std::uint32_t tag = text_box_tag(r.word(0x85));
  const std::vector<TextBox> boxes =
      state.text_box_tags.size() == state.text_boxes.size() && tag != 0
          ? collect_tagged_items(state.text_boxes, state.text_box_tags, tag)
          : state.text_boxes;
  std::optional<std::vector<OutputVertex>> split = hud_split_text_quads(shaded, boxes);
  const float k = squeeze_factor(velmor::gpu::raster::hud_params().aspect_one);
  if (std::fabs(k - 1) > 1e-4F) {
    std::vector<OutputVertex> list =
        split ? std::move(*split) : std::vector<OutputVertex>(shaded.begin(), shaded.end());
    // Scales about clip y 0, pixel 200 of 400: with k = 2/3, pixel 300 moves to about 267. The
    // split must come first, since it puts the line centres on that point. An unsplit strip is
    // narrowed whole.
    for (OutputVertex& v : list) v.position[1] *= k;
    split = std::move(list);
  }
  const velmor::gpu::raster::DrawVertices drawn =
      split ? velmor::gpu::raster::DrawVertices{velmor::gpu::raster::DrawVertices::Shaded{*split}}
            : source;
  (void)draw_patch_8(regs, memory, gpu, drawn);
  (void)draw_in_order(regs, memory, gpu, drawn);
  return velmor::gpu::raster::DrawResult{true, 0};
}

}  // namespace qel::hud
