// Skipping, marking and lifting the bottom screen's draws for the single-screen view.
#include "qel-common/src/hud/bottom_draws.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "qel-common/src/hud/hud_factors.hpp"
#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "qel-common/src/hud/text_boxes.hpp"
#include "qel-common/src/hud/top_target.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"

namespace qel::hud {
namespace {

using velmor::gpu::shader::OutputVertex;

constexpr float BOTTOM_A = 240.0F;
constexpr float BOTTOM_B = 320.0F;
// 240 x 320 / 4 = 19200 square pixels, which a 120 x 160 box meets exactly.
constexpr float QUARTER_SCREEN = BOTTOM_A * BOTTOM_B / 4;
// Register 0x82 of the two Etc1 sheets that are always skipped.
constexpr std::uint32_t SHEET_128X256 = 0x00800100;
// Width in the high half and height in the low one: 0x0100 is 256, 0x0080 is 128.
constexpr std::uint32_t SHEET_256X128 = 0x01000080;
constexpr std::uint32_t TEXT_VERTICES_KEPT = 144;
// The 400-pixel viewport's half height, float24 200.
constexpr std::uint32_t VIEWPORT_400 = 0x00469000;
// Register 0x83: linear magnification and minification of unit 0.
constexpr std::uint32_t LINEAR_FILTERS = 0b110;

// Rounded half away from zero to 1/16 pixel.
float to_sixteenth(float value) {
  // For example 179.97 becomes 2879.52 sixteenths, rounds to 2880 and gives 180.
  return std::round(value * 16.0F) / 16.0F;
}

// Keeps w clear of zero for the division in raw_a and raw_b. A NaN in z or w fails the
// comparisons, so that vertex is left out as well.
bool counts_for_box(const OutputVertex& v) {
  const float z = v.position[2];
  const float w = v.position[3];
  return z <= 0.0F && w >= 1e-5F && z + w >= 0.0F;
}

// Divides by w and maps -1 to 1 onto 0 to 240: x 0.5 at w 1 gives 180.
float raw_a(const OutputVertex& v) {
  return (v.position[0] / v.position[3] * 0.5F + 0.5F) * BOTTOM_A;
}
float raw_b(const OutputVertex& v) {
  return (v.position[1] / v.position[3] * 0.5F + 0.5F) * BOTTOM_B;
}

// The box in the screen coordinates u = 240 - a, v = 320 - b.
struct UvBox {
  float u_min, u_max, v_min, v_max;
};
// The flip swaps the ends of each range: a from 190 to 236 becomes u from 4 to 50.
UvBox uv_box(const BottomBox& b) {
  return {BOTTOM_A - b.a_max, BOTTOM_A - b.a_min, BOTTOM_B - b.b_max, BOTTOM_B - b.b_min};
}

bool inside_uv(const UvBox& box, float u_low, float u_high, float v_low, float v_high) {
  return box.u_min >= u_low && box.u_max <= u_high && box.v_min >= v_low && box.v_max <= v_high;
}

}  // namespace

// True means the draw is skipped. The order matters: untextured draws go first, and the Etc1 layer
// is kept before the sheet mode or drop_rest can reach it.
bool PicaRegs::drop_bottom_draw(bool keep_text, bool sheet_mode, bool drop_rest,
                                std::uint32_t count) const {
  if (!draws_bottom_textured()) return true;
  if (matches_bottom_etc1_layer()) return false;
  const std::uint32_t format = word(0x8E);
  // With the text kept, a list of 144 vertices stays and one of 145 goes; an A4 draw goes at any
  // count.
  if (!sheet_mode) return !keep_text || count > TEXT_VERTICES_KEPT || format == TEX_A4;
  const std::uint32_t dims = word(0x82);
  if ((dims == SHEET_128X256 || dims == SHEET_256X128) && format == TEX_ETC1) return true;
  return drop_rest;
}

bool PicaRegs::is_overlay_draw() const {
  // Returns at once for a top-screen draw, so one aimed at a 320-row target is not caught by the
  // bottom-screen tests below.
  if (is_top_screen_draw()) return texture_is(512, 128, TEX_RGBA8);
  return viewport_is_512x128() || draws_bottom_textured() || targets_bottom_screen();
}

std::optional<BottomBox> bottom_box(std::span<const OutputVertex> vertices) {
  constexpr float BIG = std::numeric_limits<float>::max();
  // The bounds start inverted, so a list without a counted vertex ends as an empty box.
  BottomBox box{BIG, -BIG, BIG, -BIG};
  for (const OutputVertex& v : vertices) {
    if (!counts_for_box(v)) continue;
    const float a = to_sixteenth(raw_a(v));
    const float b = to_sixteenth(raw_b(v));
    // Comparisons with NaN are false: a NaN never moves a bound.
    if (a < box.a_min) box.a_min = a;
    if (a > box.a_max) box.a_max = a;
    if (b < box.b_min) box.b_min = b;
    if (b > box.b_max) box.b_max = b;
  }
  // A box wholly off the target turns empty here: a from 250 to 300 becomes 250 to 240 and fails
  // the test below.
  box.a_min = std::max(box.a_min, 0.0F);
  box.b_min = std::max(box.b_min, 0.0F);
  box.a_max = std::min(box.a_max, BOTTOM_A);
  box.b_max = std::min(box.b_max, BOTTOM_B);
  if (!(box.a_max > box.a_min) || !(box.b_max > box.b_min)) return std::nullopt;
  return box;
}

void note_large_bottom_draw(HudState& state, std::span<const OutputVertex> vertices) {
  const std::optional<BottomBox> box = bottom_box(vertices);
  if (!box) return;
  if ((box->a_max - box->a_min) * (box->b_max - box->b_min) >= QUARTER_SCREEN) {
    state.bottom_image_large = 1;
  }
}

void hud_pass_by_kind(HudState& state, std::span<const OutputVertex> vertices) {
  const std::optional<BottomBox> box = bottom_box(vertices);
  if (!box) return;
  const UvBox uv = uv_box(*box);
  const bool first = inside_uv(uv, -2, 54, 194, 322);
  const bool second = inside_uv(uv, 133, 242, -2, 217);
  const auto marks =
      static_cast<std::uint8_t>(state.bottom_hud_marks | (first ? 1 : 0) | (second ? 2 : 0));
  // Marks gather in the state over several draws, so the two elements may come in either order.
  if (first || second) state.bottom_hud_marks = marks;
  // Tested even when this draw matched neither element, so once both marks are set a later draw
  // with a box sets the flag again.
  if (marks == 3) state.bottom_image_large = 1;
}

bool fits_label_tail_span(const HudState& state, std::span<const OutputVertex> vertices) {
  if (state.label_tail_seen != 1) return false;
  const std::optional<BottomBox> box = bottom_box(vertices);
  if (!box) return false;
  const auto [low, high] = state.label_tail_span;
  // Allows 3 pixels past either end of the span: 40 to 60 accepts a from 37 to 63. Along b, v may
  // reach 225 and must start at 96 or lower.
  return box->a_max <= high + 3 && box->a_min >= low - 3 && BOTTOM_B - box->b_min <= 225 &&
         BOTTOM_B - box->b_max <= 96;
}

bool vertices_have_box(std::span<const OutputVertex> vertices) {
  const std::optional<BottomBox> box = bottom_box(vertices);
  // Only the a axis is tested: a_min must be at least 144 and a_max strictly above 176.
  return box && BOTTOM_A - box->a_min <= 96 && BOTTOM_A - box->a_max < 64;
}

// The clamp holds to_a between 6 and 14: an a_min of 50 gives 12 - 4.025 = 7.975, while 40 stops
// at 6. A scale that usable_scale rejects counts as 1.
LabelPlacement label_placement(const BottomBox& box, float hud_scale, float aspect) {
  constexpr float LIFT_SCALE = 1.28F;
  return {.scale = usable_scale(hud_scale).value_or(1.0F) * LIFT_SCALE,
          .squeeze = squeeze_factor(aspect),
          .to_a = 12.0F + std::clamp((box.a_min - 61.5F) * 0.35F, -6.0F, 2.0F),
          .from_a = box.a_min,
          .from_b = (box.b_min + box.b_max) / 2};
}

// The label's low a lands on to_a and its b centre on 200, the middle of the 400-pixel axis.
// Positions are multiplied by w again, since w itself stays unchanged.
std::vector<OutputVertex> lift_label_vertices(std::span<const OutputVertex> vertices,
                                              const LabelPlacement& p) {
  std::vector<OutputVertex> out(vertices.begin(), vertices.end());
  for (OutputVertex& v : out) {
    const float w = v.position[3];
    const float a = p.to_a + (raw_a(v) - p.from_a) * p.scale;
    const float b = 200.0F + (raw_b(v) - p.from_b) * p.scale * p.squeeze;
    v.position[0] = (a / 120.0F - 1.0F) * w;
    v.position[1] = (b / 200.0F - 1.0F) * w;
    v.color = {1.0F, 1.0F, 1.0F, std::clamp(v.color[3] * 0.92F, 0.0F, 1.0F)};
  }
  return out;
}

void hud_lift_bottom_label(std::span<const std::uint32_t> regs, HudState& state,
                           std::span<const OutputVertex> vertices) {
  if (state.top_target_known != 1) return;
  const std::optional<BottomBox> box = bottom_box(vertices);
  if (!box) return;
  const velmor::gpu::raster::HudParams params = velmor::gpu::raster::hud_params();
  // One placement from the whole label's box moves every vertex, so the quads keep their relative
  // positions.
  std::vector<OutputVertex> moved =
      lift_label_vertices(vertices, label_placement(*box, params.hud_scale, params.aspect_one));
  const PicaRegs r(regs);
  const std::uint32_t tag = text_box_tag(r.word(0x85));
  // Boxes are narrowed to this draw's tag only when each box has a tag and the draw's own is not
  // 0; otherwise all of them go to the split.
  const std::vector<TextBox> boxes =
      state.text_box_tags.size() == state.text_boxes.size() && tag != 0
          ? collect_tagged_items(state.text_boxes, state.text_box_tags, tag)
          : state.text_boxes;
  if (std::optional<std::vector<OutputVertex>> split = hud_split_text_quads(moved, boxes)) {
    moved = std::move(*split);
  }
  // Works on a copy of the registers, so the draw in hand keeps its own target. The viewport and
  // filter words are set after the retargeting, and the filter bits are added to those already
  // there.
  std::vector<std::uint32_t> aimed = retarget_to_top_image(regs, state.top_target, 1, 1, 0, 0);
  aimed[0x43] = VIEWPORT_400;
  aimed[0x83] |= LINEAR_FILTERS;
  state.lifted_label_draws.push_back({std::move(aimed), std::move(moved)});
}

}  // namespace qel::hud
