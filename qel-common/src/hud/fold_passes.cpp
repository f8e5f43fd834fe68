// The bottom screen's whole draws moved into the top image for the frame end to draw.
#include "qel-common/src/hud/fold_passes.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "qel-common/src/hud/bottom_draws.hpp"
#include "qel-common/src/hud/hud_factors.hpp"
#include "qel-common/src/hud/hud_frame_end.hpp"
#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "qel-common/src/hud/power_label.hpp"
#include "qel-common/src/hud/top_target.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"

namespace qel::hud {
namespace {

using velmor::gpu::shader::OutputVertex;

// Register 0x82 of the layer's two Etc1 sheets.
constexpr std::uint32_t FOLD_SHEET_128X256 = 0x00800100;
// The upper half word is the width and the lower the height: 0x0100 is 256 and 0x0080 is 128.
constexpr std::uint32_t FOLD_SHEET_256X128 = 0x01000080;
// The colour buffer the unstretch pass aims at before the top image is known.
constexpr std::uint32_t FOLD_DEFAULT_LOCATION = 0x03010000;
constexpr std::uint32_t FOLD_DEFAULT_DIMENSIONS = 0x001FF100;
// The top image's 240 x 400 viewport: float24 200 as the half height.
constexpr std::uint32_t FOLD_VIEWPORT_400 = 0x00469000;
// Register 0x83: linear magnification and minification of unit 0.
constexpr std::uint32_t FOLD_LINEAR_FILTERS = 0b110;
constexpr std::uint32_t FOLD_PRIMITIVE_BITS = 3U << 8;
// Stage 1 and 2 of the layer's texture environment, and stage 2 made to multiply the texture's
// alpha by the vertex alpha.
constexpr std::uint32_t LAYER_STAGE1_COMBINER = 0x00020001;
constexpr std::uint32_t LAYER_STAGE2_COMBINER = 0x00090001;
constexpr std::uint32_t FADE_STAGE2_ALPHA_SOURCES = 0x0F03;
constexpr std::uint32_t FADE_STAGE2_COMBINER = 0x00010001;

// A quarter of the bottom screen's area, 19200 pixels; a box of exactly this area already counts
// as large.
constexpr float FOLD_QUARTER_SCREEN = 320.0F * 240.0F / 4;
// The picture layer's fade over its last 24 rows, and when small over its first 20 columns.
constexpr float BACKDROP_FADE_ROW = 216;
constexpr float BACKDROP_FADE_ROWS = 24;
constexpr float BACKDROP_FADE_COLUMNS = 20;

// Unrounded positions on the bottom target.
float fold_column(const OutputVertex& v) {
  return (v.position[1] / v.position[3] * 0.5F + 0.5F) * 320.0F;
}
// Rows come from x and columns from y, because the targets are stored turned: x spans the
// 240-pixel axis.
float fold_row(const OutputVertex& v) {
  return (v.position[0] / v.position[3] * 0.5F + 0.5F) * 240.0F;
}

// The vertex placed at (U along 400, V along 240) in the top image.
void place_in_top(OutputVertex& v, float top_u, float top_v) {
  // The new x and y are multiplied by w because the rasterizer divides by it again; z and w stay,
  // so depth and perspective are unchanged. This overwrites what `fold_column` and `fold_row`
  // read, so callers must take both positions first.
  const float w = v.position[3];
  v.position[0] = (top_v / 120.0F - 1.0F) * w;
  v.position[1] = (top_u / 200.0F - 1.0F) * w;
}

// The factor applies to columns only. The tests expect 1 at the default aspect and 1.6666666 /
// 2.5, about 0.667, at aspect 2.5.
float fold_squeeze() {
  return squeeze_factor(velmor::gpu::raster::hud_params().aspect_one);
}

}  // namespace

bool unstretch_skips(const PicaRegs& regs) {
  const std::uint32_t dims = regs.word(0x82);
  return regs.draws_bottom_textured() &&
         (dims == FOLD_SHEET_128X256 || dims == FOLD_SHEET_256X128) && regs.word(0x8E) == TEX_ETC1;
}

void hud_pass_bottom_unstretch(std::span<const std::uint32_t> regs, HudState& state,
                               std::span<const OutputVertex> vertices) {
  const PicaRegs r(regs);
  if (unstretch_skips(r)) return;
  // Only bit 0 is tested here, while the other two passes need exactly 1. With the bit clear the
  // draw is still queued, keeping its own colour format from register 0x117.
  const std::array<std::uint32_t, 3> target =
      (state.top_target_known & 1) != 0
          ? state.top_target
          : std::array{FOLD_DEFAULT_LOCATION, r.word(0x117), FOLD_DEFAULT_DIMENSIONS};
  // In the box, a is the row range and b the column range. A box without area gives no value.
  const std::optional<BottomBox> box = bottom_box(vertices);
  if (!box) return;
  const float u_min = box->b_min;
  const float u_max = box->b_max;
  const float v_max = box->a_max;
  if (u_max - u_min >= 316 && v_max - box->a_min >= 236) return;
  // Columns 250-318 with rows 2-30 make a corner; starting at column 200 fails the 205 limit, and
  // ending at row 30 then fails the row test below as well.
  const bool corner = u_max > 310 && u_min >= 205 && v_max <= 40;
  if (!corner && !(v_max > 100)) return;

  const float s = fold_squeeze();
  // The caller's vertices are read-only and stay as they were; the queue gets this moved copy.
  std::vector<OutputVertex> list(vertices.begin(), vertices.end());
  for (OutputVertex& v : list) {
    const float u = fold_column(v);
    const float row = fold_row(v);
    if (corner) {
      // The distance to the right edge is squeezed, not the column itself. Column 250 is 70 from
      // the edge, so it lands at U 330 with s = 1 and at about 353.3 with s = 2/3.
      place_in_top(v, 400.0F - (320.0F - u) * s, row);
    } else {
      // Adding 40 centres the 320 columns in 400 before the squeeze about U = 200: column 100
      // becomes 140, then 160 with s = 2/3. Row 120 moves up to 88.
      place_in_top(v, (u + 40.0F - 200.0F) * s + 200.0F, row - 32.0F);
    }
  }
  std::vector<std::uint32_t> aimed = retarget_to_top_image(regs, target, 1, 1, 0, 0);
  // `place_in_top` assumes a half height of 200. Scaling by 1 keeps the bottom screen's 160, which
  // would squash the result into U 0-320.
  aimed[0x43] = FOLD_VIEWPORT_400;
  (void)append_unstretch_draw(state, {std::move(aimed), std::move(list)});
}

void hud_pass_bottom_panel(std::span<const std::uint32_t> regs, HudState& state,
                           std::span<const OutputVertex> vertices, bool centred_off) {
  velmor::base::check(regs.size() > 0x83, "the panel pass writes register 0x83");
  if (state.top_target_known != 1) return;
  const std::optional<BottomBox> box = bottom_box(vertices);
  if (!box) return;
  const float s = fold_squeeze();
  const float t = centred_off ? 0.5F : 0.72F;
  const float centre = centred_off ? 400.0F - 123.0F * s : 200.0F;
  // The columns scale about the box's own middle, so the panel lands on `centre` wherever it was
  // drawn. With s = 1 and t = 0.5, columns 100-300 become U 177 to 377 around 277, minus half the
  // width each way: 227 to 327.
  const float middle = (box->b_min + box->b_max) / 2;
  std::vector<OutputVertex> list(vertices.begin(), vertices.end());
  for (OutputVertex& v : list) {
    place_in_top(v, (fold_column(v) - middle) * s * t + centre, (fold_row(v) - box->a_min) * t + 8);
  }
  std::vector<std::uint32_t> aimed = retarget_to_top_image(regs, state.top_target, 1, 1, 0, 0);
  aimed[0x43] = FOLD_VIEWPORT_400;
  // OR leaves the other bits of the unit's settings as the draw had them.
  aimed[0x83] |= FOLD_LINEAR_FILTERS;
  state.panel_draws.push_back({std::move(aimed), std::move(list)});
}

void hud_pass_bottom_backdrop(std::span<const std::uint32_t> regs, HudState& state,
                              std::span<const OutputVertex> vertices) {
  // 0x25E is the highest register this function indexes itself, so one check covers 0x83, 0xCA,
  // 0xD0 and 0xD2 too.
  velmor::base::check(regs.size() > 0x25E, "the backdrop pass reads register 0x25E");
  if (state.top_target_known != 1) return;
  const std::optional<BottomBox> box = bottom_box(vertices);
  if (!box) return;
  const float u_min = box->b_min;
  const float u_max = box->b_max;
  // Only ever raised here; `GameHud::publish` reports the pulse and clears it.
  if ((u_max - u_min) * (box->a_max - box->a_min) >= FOLD_QUARTER_SCREEN) {
    state.bottom_image_large = 1;
  }
  const float s = fold_squeeze();
  const bool small = state.fold_flags[2] == 0 && state.panel_hold != 0;
  const float scale = small ? 0.26F : 0.4F;
  const float centre = (u_min + u_max) / 2;
  // A centre of exactly 160, as with columns 40-280, counts as high.
  const bool low = centre < 160;
  // The near end's edge goes to the anchor; the viewport shrinks the picture, the vertices stay.
  const float anchor = low ? (small ? 400.0F - 245.0F * s : 0.0F) : 400.0F;
  // The viewport sends column u to offset + u * scale * s, so the anchored edge is subtracted.
  // Columns 10-200 at scale 0.4 and s = 1 give offset -4, putting them at U 0 to 76.
  const float offset_400 = anchor - scale * s * (low ? u_min : u_max);
  const float offset_240 = -box->a_min * scale;

  std::vector<std::uint32_t> aimed =
      retarget_to_top_image(regs, state.top_target, scale, scale * s, offset_240, offset_400);
  aimed[0x83] |= FOLD_LINEAR_FILTERS;
  // The stage is rewritten only when both combiners match, so a differently built draw keeps its
  // own. The vertex alphas below are faded either way.
  if (aimed[0xCA] == LAYER_STAGE1_COMBINER && aimed[0xD2] == LAYER_STAGE2_COMBINER) {
    aimed[0xD0] = (aimed[0xD0] & 0xFFFF) | FADE_STAGE2_ALPHA_SOURCES << 16;
    aimed[0xD2] = FADE_STAGE2_COMBINER;
  }

  // Colour is interpolated across each triangle, so a vertex is needed on row 216; otherwise a
  // tall triangle would start fading at its top. The primitive type is read here, before it is
  // cleared below.
  std::vector<OutputVertex> list = split_triangles_at_row(
      triangle_vertices(vertices, (aimed[0x25E] >> 8) & 3), BACKDROP_FADE_ROW);
  for (OutputVertex& v : list) {
    // Row 216 keeps its alpha, row 228 keeps half and row 240 none. The rows are still
    // bottom-screen rows, since only the viewport shrinks.
    v.color[3] *= std::clamp((240.0F - fold_row(v)) / BACKDROP_FADE_ROWS, 0.0F, 1.0F);
  }
  if (small && u_min <= 4 && low) {
    list = split_triangles_at_column(list, u_min + BACKDROP_FADE_COLUMNS);
    for (OutputVertex& v : list) {
      v.color[3] *= std::clamp((fold_column(v) - u_min) / BACKDROP_FADE_COLUMNS, 0.0F, 1.0F);
    }
  }
  // The vertices are separate triangles by now; a leftover strip or fan type would join them
  // wrongly.
  aimed[0x25E] &= ~FOLD_PRIMITIVE_BITS;
  BackdropFade& record = low ? state.backdrop_draws_low : state.backdrop_draws_high;
  record.pending.push_back({std::move(aimed), std::move(list)});
}

}  // namespace qel::hud
