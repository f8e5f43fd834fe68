// Sorting, reshaping and moving the folded bottom screen's small elements into the top image.
#include "qel-common/src/hud/power_label.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "qel-common/src/hud/bottom_draws.hpp"
#include "qel-common/src/hud/hud_factors.hpp"
#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "qel-common/src/hud/top_target.hpp"
#include "velmor-base/src/switches.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"

namespace qel::hud {
namespace {

using velmor::gpu::shader::OutputVertex;

// A cut along row or column c of the target: d = k w - position[axis], k = c / half - 1.
struct SplitPlane {
  // The cut is tested as k w - position, without dividing by w, so the distance changes evenly
  // along an edge and a crossing can be found by interpolation. With w above 0 it is positive for
  // rows or columns before the cut, and zero on it.
  std::size_t axis;
  float k;
  [[nodiscard]] float distance(const OutputVertex& v) const {
    return k * v.position[3] - v.position[axis];
  }
};
// 233 / 120 - 1, as the target is 240 rows high. The two column planes divide by 160: 7 / 160 - 1
// and 314 / 160 - 1.
constexpr SplitPlane ROW_233{0, 0.9416667F};
constexpr SplitPlane COLUMN_7{1, -0.95625F};
constexpr SplitPlane COLUMN_314{1, 0.9625F};

// One kind of element: where it sits on the bottom screen and where it goes in the top image
// (the column anchor a factor of the squeeze unless `column_fixed`).
struct LabelCase {
  // The point (from_u, from_v) is the anchor: it lands on the `to` point and the element is scaled
  // about it.
  float from_u, from_v;
  float to_u, to_v;
  bool column_fixed;
  float scale;
  // Used by the fading stage 5, where only the alpha counts: 0xE0 is 224 / 255, about 0.88.
  std::uint32_t stage5_constant;
};
// Indexed by the result of label_case, so the order of the rows and the numbers returned there
// must agree. The last row's to_v is not used, since the pass works out that row from the mode.
constexpr std::array<LabelCase, 4> LABEL_CASES{{
    {124, 240, 400 - 232, 240 - 3, false, 0.56F, 0xE0000000},
    {297, 134, 400 - 269, 240 - 74, false, 0.44F, 0xEB000000},
    {40, 188, 400 - 374, 240 - 40, false, 0.5F, 0xDB000000},
    {320, 105, 400, 0, true, 0.46F, 0xE0000000},
}};

// The top image's 240 x 400 viewport: float24 200 as the half height.
constexpr std::uint32_t LABEL_VIEWPORT_400 = 0x00469000;
constexpr std::uint32_t LABEL_LINEAR_FILTERS = 0b110;
constexpr std::uint32_t PRIMITIVE_MODE_BITS = 3U << 8;
// Stage 5 that passes the previous stage through: previous as the first source of both.
constexpr std::uint32_t STAGE5_PASS_SOURCES = 0x000F000F;
// Colour from the previous stage, alpha the previous times the constant's.
constexpr std::uint32_t STAGE5_FADE_SOURCES = 0x00EF000F;
constexpr std::uint32_t STAGE5_FADE_COMBINER = 0x00010000;
constexpr std::uint32_t BLEND_BIT = 0x100;
// Clears every bit that BLEND_ON may set, so the two combine without remains of the old setting.
constexpr std::uint32_t BLEND_KEEP_MASK = 0xFF1BFE00;
constexpr std::uint32_t BLEND_ON = 0x00E40100;
// Source alpha over one minus source alpha; alpha kept from the source.
constexpr std::uint32_t BLEND_OVER = 0x01760000;

// Unrounded positions on the bottom target.
float label_row(const OutputVertex& v) {
  // Position 0 runs along the 240-pixel axis: -1 to 1 after the division by w becomes 0 to 240. w
  // must not be zero.
  return (v.position[0] / v.position[3] * 0.5F + 0.5F) * 240.0F;
}
float label_column(const OutputVertex& v) {
  return (v.position[1] / v.position[3] * 0.5F + 0.5F) * 320.0F;
}

float unit_clamp(float value) {
  return std::clamp(value, 0.0F, 1.0F);
}

bool is_bright(const OutputVertex& v) {
  return v.color[0] > 0.9F && v.color[1] > 0.9F && v.color[2] > 0.9F;
}

// All three vertices bright and the triangle more than 18 pixels across along one axis.
bool bright_triangle(std::span<const OutputVertex> t) {
  if (!std::ranges::all_of(t, is_bright)) return false;
  const auto [row_lo, row_hi] =
      std::ranges::minmax(std::array{label_row(t[0]), label_row(t[1]), label_row(t[2])});
  const auto [col_lo, col_hi] =
      std::ranges::minmax(std::array{label_column(t[0]), label_column(t[1]), label_column(t[2])});
  return row_hi - row_lo > 18.0F || col_hi - col_lo > 18.0F;
}

// Cuts each triangle along the plane and keeps both parts, the non-negative side first. The
// covered area stays the same and only new vertices appear on the cut, where a fade can then
// change slope. A triangle wholly on one side comes out once and unchanged.
std::vector<OutputVertex> split_triangles(std::span<const OutputVertex> triangles,
                                          const SplitPlane& plane) {
  std::vector<OutputVertex> out;
  out.reserve(triangles.size() * 2);
  for (std::size_t first = 0; first + 3 <= triangles.size(); first += 3) {
    const std::span<const OutputVertex> t = triangles.subspan(first, 3);
    const std::array<float, 3> d{plane.distance(t[0]), plane.distance(t[1]), plane.distance(t[2])};
    for (const bool keep_non_negative : {true, false}) {
      const auto inside = [&](std::size_t i) { return (d[i] >= 0.0F) == keep_non_negative; };
      // One side of a cut triangle has at most four corners, so six places are enough.
      std::array<OutputVertex, 6> polygon;
      std::size_t n = 0;
      for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t j = (i + 1) % 3;
        if (inside(i)) polygon[n++] = t[i];
        if (inside(i) != inside(j)) {
          // The two distances lie on different sides, so the divisor is never zero. Distances 3
          // and -1 give 3 / 4, the crossing point three quarters of the way along the edge.
          polygon[n++] = OutputVertex::lerp(t[i], t[j], d[i] / (d[i] - d[j]));
        }
      }
      // Fans the polygon out: three corners give one triangle and four give two, while an empty
      // side gives none.
      for (std::size_t k = 1; k + 1 < n; ++k) {
        out.push_back(polygon[0]);
        out.push_back(polygon[k]);
        out.push_back(polygon[k + 1]);
      }
    }
  }
  return out;
}

// Sorts a draw by where its box lies on the bottom screen and, in part, by its texture. The tests
// run in order and the first that matches wins. The result is an index into LABEL_CASES, and no
// value means the draw is not one of these elements.
std::optional<std::size_t> label_case(const PicaRegs& r, const HudState& state,
                                      std::span<const OutputVertex> vertices,
                                      const BottomBox& box) {
  // Columns u along the 320-pixel axis, rows v along the 240-pixel one.
  const float u_min = box.b_min;
  const float u_max = box.b_max;
  const float v_min = box.a_min;
  const float v_max = box.a_max;
  const bool text_picture = r.texture_is(512, 128, TEX_RGBA8);
  if (v_min >= 186 && u_max <= 126) return 0;
  if (u_min >= 12 && v_min >= 30 && u_max <= 302 && v_max <= 146) {
    const std::uint32_t format = r.word(0x8E);
    // Inside this area a draw also has to start at the left, be text that is low enough, or be a
    // 64 x 64 Etc1 picture reaching row 90. One that fails all three still goes on to the later
    // tests.
    if (u_min <= 90 || (text_picture && v_max > 85 && u_max <= 230) ||
        (r.word(0x82) == 0x00400040 && (format == TEX_ETC1 || format == TEX_ETC1A4) &&
         v_max >= 90)) {
      return 1;
    }
  }
  if (u_max <= 42 && v_max <= 190 && v_min >= 78) return 2;
  // Text is taken only if it fits the tail span, and fade_tail is what stores that span in the
  // state. The label's own draw therefore has to come before its text.
  if (u_min >= 103 && v_max <= 107 && (!text_picture || fits_label_tail_span(state, vertices))) {
    return 3;
  }
  return std::nullopt;
}

// Case 0: the bright triangles split at the bottom-left corner's edges and faded there, ahead
// of the rest. Nothing when there is no bright triangle.
std::optional<std::vector<OutputVertex>> fade_corner(std::span<const OutputVertex> vertices,
                                                     std::uint32_t mode) {
  const std::vector<OutputVertex> triangles = triangle_vertices(vertices, mode);
  std::vector<OutputVertex> bright;
  std::vector<OutputVertex> rest;
  for (std::size_t first = 0; first < triangles.size(); first += 3) {
    const std::span<const OutputVertex> t = std::span(triangles).subspan(first, 3);
    std::vector<OutputVertex>& to = bright_triangle(t) ? bright : rest;
    to.insert(to.end(), t.begin(), t.end());
  }
  // The caller then keeps its list and its primitive mode.
  if (bright.empty()) return std::nullopt;
  // The cuts lie where the two ramps reach 1. Colour is interpolated between vertices, so without
  // them the fade would spread over the whole of a large triangle.
  std::vector<OutputVertex> out = split_triangles_at_column_7(split_triangles_at_row_233(bright));
  for (OutputVertex& v : out) {
    // Full strength is 0.62 and it falls to 0 at the bottom and left edges: row 236.5 and column
    // 3.5 give 0.5 x 0.62 x 0.5 = 0.155.
    v.color[3] *=
        unit_clamp((240.0F - label_row(v)) / 7.0F) * 0.62F * unit_clamp(label_column(v) / 7.0F);
  }
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Case 3: cut along its rows and its right end; the triangles below row 42.05 on average mark
// the label's tail and stay only in the "above" mode. Nothing when none is left.
std::optional<std::vector<OutputVertex>> fade_tail(std::span<const OutputVertex> vertices,
                                                   std::uint32_t primitive, std::uint8_t mode,
                                                   HudState& state) {
  std::vector<OutputVertex> triangles = triangle_vertices(vertices, primitive);
  // Rows 6, 42 and 48 are where the alpha ramps below change slope, and column 314 is where the
  // one at the right end starts.
  for (const float row : {6.0F, 42.0F, 48.0F}) triangles = split_triangles_at_row(triangles, row);
  triangles = split_triangles_at_column_314(triangles);
  std::vector<OutputVertex> kept;
  float low_min = std::numeric_limits<float>::infinity();
  float low_max = -std::numeric_limits<float>::infinity();
  bool any_low = false;
  for (std::size_t first = 0; first < triangles.size(); first += 3) {
    const std::span<const OutputVertex> t = std::span(triangles).subspan(first, 3);
    const std::array rows{label_row(t[0]), label_row(t[1]), label_row(t[2])};
    // After the cut at row 42 a triangle lies on one side of it, so its mean row is enough to sort
    // it.
    const bool low = (rows[0] + rows[1] + rows[2]) / 3.0F > 42.05F;
    if (low) {
      any_low = true;
      for (const float row : rows) {
        low_min = std::min(low_min, row);
        low_max = std::max(low_max, row);
      }
    }
    // The span above is measured from the tail even when its triangles are left out here.
    if (!low || mode == 1) kept.insert(kept.end(), t.begin(), t.end());
  }
  // Stored only for a tail with some height. This happens before the empty return, so the span is
  // known even if the label itself is not drawn.
  if (any_low && low_max > low_min) {
    state.label_tail_seen = 1;
    state.label_tail_span = {low_min, low_max};
  }
  if (kept.empty()) return std::nullopt;
  for (OutputVertex& v : kept) {
    const float row = label_row(v);
    // Alpha is 0.6 up to row 42 and 0.88 from row 48, with row 45 at 0.74. It also fades to 0 over
    // the first 6 rows and the last 6 columns.
    v.color[3] *= (unit_clamp((row - 42.0F) / 6.0F) * 0.28F + 0.6F) * unit_clamp(row / 6.0F) *
                  unit_clamp((320.0F - label_column(v)) / 6.0F);
  }
  return kept;
}

}  // namespace

// Gives 1 for the "above" words and 2 for the "off" words. An unset variable or another word gives
// 0.
std::uint8_t power_label_mode() {
  const std::optional<std::string> value = velmor::base::env_text("VELMOR_POWER_LABEL");
  if (!value) return 0;
  const std::string_view word = velmor::base::trim_whitespace(*value);
  if (word == "0" || word == "off" || word == "none") return 2;
  if (word == "bar" || word == "above" || word == "above_bar") return 1;
  return 0;
}

std::vector<OutputVertex> triangle_vertices(std::span<const OutputVertex> vertices,
                                            std::uint32_t mode) {
  const std::size_t n = vertices.size();
  std::vector<OutputVertex> out;
  const auto add = [&](std::size_t a, std::size_t b, std::size_t c) {
    out.push_back(vertices[a]);
    out.push_back(vertices[b]);
    out.push_back(vertices[c]);
  };
  if (mode == 1 || mode == 2) {
    // n is unsigned, so n - 2 would wrap to a huge reserve for fewer than two vertices.
    if (n < 3) return out;
    out.reserve(3 * (n - 2));
    for (std::size_t i = 0; i + 2 < n; ++i) {
      if (mode == 1) {
        // Every odd triangle of a strip has its first two vertices swapped to keep the winding: i
        // = 0 gives 0, 1, 2 and i = 1 gives 2, 1, 3.
        add(i + (i & 1), i | 1, i + 2);
      } else {
        add(0, i + 1, i + 2);
      }
    }
    return out;
  }
  out.reserve(n / 3 * 3);
  // Any other mode is read as a plain list, and one or two vertices left over are dropped.
  for (std::size_t i = 0; i < n / 3; ++i) add(3 * i, 3 * i + 1, 3 * i + 2);
  return out;
}

std::vector<OutputVertex> split_triangles_at_row_233(std::span<const OutputVertex> triangles) {
  return split_triangles(triangles, ROW_233);
}

std::vector<OutputVertex> split_triangles_at_column_7(std::span<const OutputVertex> triangles) {
  return split_triangles(triangles, COLUMN_7);
}

std::vector<OutputVertex> split_triangles_at_column_314(std::span<const OutputVertex> triangles) {
  return split_triangles(triangles, COLUMN_314);
}

std::vector<OutputVertex> split_triangles_at_row(std::span<const OutputVertex> triangles,
                                                 float row) {
  // Same formula as the fixed planes: row 42 gives k = -0.65.
  return split_triangles(triangles, {0, row / 120.0F - 1.0F});
}

std::vector<OutputVertex> split_triangles_at_column(std::span<const OutputVertex> triangles,
                                                    float column) {
  return split_triangles(triangles, {1, column / 160.0F - 1.0F});
}

// Works on copies of the registers and vertices: it sorts the draw, fades it, moves it to its
// place in the top image and queues the result in `label_draws`. Nothing is drawn here, and a
// return on the way queues nothing.
void hud_pass_power_label(std::span<const std::uint32_t> regs, HudState& state,
                          std::span<const OutputVertex> vertices) {
  // Without a known top target there is nothing to aim the copy at.
  if (state.top_target_known != 1) return;
  const std::array<std::uint32_t, 3> target = state.top_target;
  const std::optional<BottomBox> box = bottom_box(vertices);
  if (!box) return;
  const PicaRegs r(regs);
  const std::optional<std::size_t> which = label_case(r, state, vertices, *box);
  if (!which) return;
  const LabelCase& c = LABEL_CASES.at(*which);
  // The mode moves only the label's tail.
  const std::uint8_t mode = *which == 3 ? power_label_mode() : 0;
  const std::uint32_t primitive = (r.word(0x25E) >> 8) & 3;

  std::vector<OutputVertex> list(vertices.begin(), vertices.end());
  // Set when the list has become plain triangles, so that the primitive mode is changed to match
  // further down.
  bool rebuilt = false;
  if (r.word(0x8E) == TEX_LA4) {
    if (*which == 0) {
      if (std::optional<std::vector<OutputVertex>> faded = fade_corner(list, primitive)) {
        list = std::move(*faded);
        rebuilt = true;
      }
    } else if (*which == 1) {
      if (list.size() > 35) {
        // Only the alpha changes, so the vertex order and the primitive mode stay valid.
        for (OutputVertex& v : list) v.color[3] *= 0.7F;
      }
    } else if (*which == 3 && list.size() > 23 && is_bright(list[0])) {
      std::optional<std::vector<OutputVertex>> faded = fade_tail(list, primitive, mode, state);
      // All of the label was tail and the mode leaves the tail out, so there is nothing to queue.
      if (!faded) return;
      list = std::move(*faded);
      rebuilt = true;
    }
  }

  const velmor::gpu::raster::HudParams params = velmor::gpu::raster::hud_params();
  const float squeeze = squeeze_factor(params.aspect_one);
  const float scale = c.scale * usable_scale(params.hud_scale).value_or(1.0F);
  // A fixed column stays 8 squeezed pixels from the right edge, at 392 for a squeeze of 1. The
  // other anchors are squeezed themselves.
  const float to_u = c.column_fixed ? c.to_u - 8.0F * squeeze : c.to_u * squeeze;
  // The label's anchor goes to row 228, or to 216 in the "above" mode.
  const float to_v = *which == 3 ? 240.0F - (mode == 1 ? 24.0F : 12.0F) : c.to_v;
  for (OutputVertex& v : list) {
    const float w = v.position[3];
    // With squeeze and HUD scale at 1, case 0 puts row 240 at 237 and row 190 at 237 - 0.56 x 50 =
    // 209.
    const float top_v = to_v + scale * (label_row(v) - c.from_v);
    const float top_u = to_u + scale * squeeze * (label_column(v) - c.from_u);
    // Multiplied by w because the division by w still follows. The column uses 200, half of the
    // top image's 400, where label_column had 160.
    v.position[0] = (top_v / 120.0F - 1.0F) * w;
    v.position[1] = (top_u / 200.0F - 1.0F) * w;
  }

  std::vector<std::uint32_t> aimed = retarget_to_top_image(regs, target, 1, 1, 0, 0);
  aimed[0x43] = LABEL_VIEWPORT_400;
  aimed[0x83] |= LABEL_LINEAR_FILTERS;
  // Mode 0 is a plain list. Left as a strip or fan, the rebuilt triangles would be joined up
  // wrongly.
  if (rebuilt) aimed[0x25E] &= ~PRIMITIVE_MODE_BITS;
  // Stage 5 is taken over only if it merely passes the previous stage on. A stage that does work
  // of its own keeps it, and the element then goes without this fade.
  if ((aimed[0xF8] & STAGE5_PASS_SOURCES) == STAGE5_PASS_SOURCES && aimed[0xFA] == 0) {
    // The fade acts through alpha, so blending has to be on. A draw that already blends keeps its
    // own blend function.
    if ((aimed[0x100] & BLEND_BIT) == 0) {
      aimed[0x100] = (aimed[0x100] & BLEND_KEEP_MASK) | BLEND_ON;
      aimed[0x101] = BLEND_OVER;
    }
    aimed[0xF8] = STAGE5_FADE_SOURCES;
    aimed[0xFA] = STAGE5_FADE_COMBINER;
    aimed[0xFB] = c.stage5_constant;
    aimed[0xFC] = 0;
  }
  state.label_draws.push_back({std::move(aimed), std::move(list)});
}

}  // namespace qel::hud
