// The title painter and the flourishes, in the window's painter at its visibility.
#include "velmor/src/menus/look/ornaments.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "velmor/src/menus/kit/text_style.hpp"
#include "velmor/src/menus/look/palette.hpp"

namespace velmor::menus::look {
namespace {

// Draws a menu title with its decoration, and a corner flourish, straight into an ImGui draw list.
// The title's measured width fixes the underline's extent, and the curls and the heart are then
// placed on the underline's y. Two helpers only compute geometry, and the painting functions turn
// their results into strokes and fills. Colours stay at full strength until they pass through
// painted() at the moment of drawing. Offsets and widths are multiples of one scale, y grows
// downwards, and later shapes cover earlier ones.
constexpr int SEGMENTS = 48;
constexpr ImU32 LEFT_CURL = IM_COL32(0xE8, 0x40, 0xC4, 0xFF);
constexpr ImU32 RIGHT_CURL = IM_COL32(0x40, 0xD8, 0xE8, 0xFF);

int channel(float value) {
  // IM_COL32 shifts its arguments without masking them, so a value outside 0 to 255 would spill
  // into the neighbouring channels.
  return std::clamp(static_cast<int>(std::lround(value)), 0, 255);
}

// Pink to blue to cyan along u = t0 + t1 of a segment.
ImU32 gradient(float u) {
  // The halves meet at u = 1 in (84, 110, 240), so there is no colour step. The ends, (232, 64,
  // 196) and (64, 216, 232), equal LEFT_CURL and RIGHT_CURL; change them together.
  if (u / 2 < 0.5F) {
    return IM_COL32(channel(232 - 148 * u), channel(64 + 46 * u), channel(196 + 44 * u), 255);
  }
  const float v = u - 1;
  return IM_COL32(channel(84 - 20 * v), channel(110 + 106 * v), channel(240 - 8 * v), 255);
}

// Both curves leave the underline's end level and bend outwards, d being -1 for left and +1 for
// right; one hooks up, the other down.
void curl_pair(ImDrawList& list, ImVec2 end, float d, float s, ImU32 colour) {
  const float x = end.x;
  const float y = end.y;
  const ImU32 seen = painted(colour);
  list.AddBezierCubic(end, ImVec2(x + 9 * s * d, y), ImVec2(x + 9 * s * d, y - 7 * s),
                      ImVec2(x + 3 * s * d, y - 6 * s), seen, 1.2F * s);
  list.AddBezierCubic(end, ImVec2(x + 6 * s * d, y), ImVec2(x + 6 * s * d, y + 5 * s),
                      ImVec2(x + 2 * s * d, y + 4 * s), seen, 1.2F * s);
}

ImVec2 unit(ImVec2 v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y);
  // A zero vector stays zero instead of dividing by zero.
  return length > 0 ? ImVec2(v.x / length, v.y / length) : ImVec2(0, 0);
}

// The cubic A, A + 0.4 (B - A) + k, B - 0.2 (B - A) + k, B in ink.
void curved_stroke(ImDrawList& list, ImVec2 a, ImVec2 b, ImVec2 k, float width) {
  // Written as a negation so that a NaN width is refused too.
  if (!(width > 0)) return;
  const ImVec2 d(b.x - a.x, b.y - a.y);
  list.AddBezierCubic(a, ImVec2(a.x + 0.4F * d.x + k.x, a.y + 0.4F * d.y + k.y),
                      ImVec2(b.x - 0.2F * d.x + k.x, b.y - 0.2F * d.y + k.y), b, painted(INK),
                      width);
}

void spiral_stroke(ImDrawList& list, const std::vector<ImVec2>& points, float width) {
  if (!(width > 0)) return;
  list.AddPolyline(points.data(), static_cast<int>(points.size()), painted(INK), 0, width);
}

}  // namespace

std::vector<UnderlineSegment> underline_segments(float text_width, float centre_x, float scale) {
  const float half = 26 * scale + text_width / 2;
  const float left = centre_x - half;
  std::vector<UnderlineSegment> segments;
  for (int j = 0; j < SEGMENTS; ++j) {
    const float t0 = static_cast<float>(j) / SEGMENTS;
    const float t1 = static_cast<float>(j + 1) / SEGMENTS;
    const float x0 = left + t0 * 2 * half;
    const float x1 = left + t1 * 2 * half;
    // Whole segments are dropped by their midpoint. For a width of 100 at scale 1, each is about
    // 3.17 long and the six for j = 21 to 26 go, leaving a gap of 9.5 on either side.
    if (std::abs((x0 + x1) / 2 - centre_x) <= 9 * scale) continue;  // the heart's gap
    const float u = t0 + t1;
    segments.push_back({x0, x1, gradient(u), ((1 - std::abs(u - 1)) * 2.4F + 0.8F) * scale});
  }
  return segments;
}

float paint_title(ImDrawList& list, std::string_view text, float centre_x, float top, float scale) {
  const float s = scale;
  const kit::TextStyle style{TextFace::regular, 19.0F * s};
  const ImVec2 size = kit::text_size(style, text);  // an empty title is one line high
  const float x0 = centre_x - size.x / 2;
  // The two right-hand offsets are wider, as the bold ink copy is.
  static constexpr std::array<std::array<float, 2>, 8> HALO = {
      {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1.6F, 0}, {-1, 1}, {0, 1}, {1.6F, 1}}};
  // The ink's second copy reaches 0.7 s to the right; the widened offset, 1.4 * 1.6 = 2.24 s,
  // still leaves white beyond it.
  for (const auto& [ox, oy] : HALO) {
    kit::draw_text(list, style, ImVec2(x0 + 1.4F * s * ox, top + 1.4F * s * oy), painted(WHITE),
                   text);
  }
  kit::draw_text(list, style, ImVec2(x0, top), painted(INK), text);
  kit::draw_text(list, style, ImVec2(x0 + 0.7F * s, top), painted(INK), text);

  const float y = top + size.y + 7 * s;
  for (const UnderlineSegment& segment : underline_segments(size.x, centre_x, s)) {
    list.AddLine(ImVec2(segment.x0, y), ImVec2(segment.x1, y), painted(segment.colour),
                 segment.width);
  }
  // Must match the half width in underline_segments, or the curls come away from the line's ends.
  const float half = 26 * s + size.x / 2;
  curl_pair(list, ImVec2(centre_x - half, y), -1, s, LEFT_CURL);
  curl_pair(list, ImVec2(centre_x + half, y), +1, s, RIGHT_CURL);
  const ImU32 heart = painted(RED);
  list.AddCircleFilled(ImVec2(centre_x - 2.25F * s, y - 1.125F * s), 2.52F * s, heart);
  list.AddCircleFilled(ImVec2(centre_x + 2.25F * s, y - 1.125F * s), 2.52F * s, heart);
  list.AddTriangleFilled(ImVec2(centre_x - 4.68F * s, y - 0.45F * s),
                         ImVec2(centre_x + 4.68F * s, y - 0.45F * s),
                         ImVec2(centre_x, y + 4.95F * s), heart);
  // The heart's tip hangs 4.95 s below this y, so content beneath needs to clear it.
  return y;
}

std::vector<ImVec2> spiral_points(float start_angle, float direction, ImVec2 centre, float radius) {
  std::vector<ImVec2> points;
  points.reserve(41);
  for (int i = 0; i <= 40; ++i) {
    const float t = static_cast<float>(i) / 40;
    const float angle = start_angle + direction * t * 2 * std::numbers::pi_v<float> * 1.3F;
    // The first point lies a full radius from the centre at start_angle, which is where a joining
    // stroke has to end.
    const float distance = radius * (1 - 0.75F * t);
    points.emplace_back(centre.x + distance * std::cos(angle),
                        centre.y + distance * std::sin(angle));
  }
  return points;
}

void paint_leaf(ImDrawList& list, ImVec2 base, ImVec2 direction, float length) {
  if (!(length > 0)) return;
  const ImVec2 tip(base.x + direction.x * length, base.y + direction.y * length);
  const ImVec2 mid(base.x + direction.x * length / 2, base.y + direction.y * length / 2);
  const ImVec2 perp(-direction.y * length * 0.28F, direction.x * length * 0.28F);
  // The corners go round the outline. From (0, 0) along (1, 0) at length 10 they are (0, 0), (5,
  // 2.8), (10, 0) and (5, -2.8).
  const ImVec2 points[] = {base, ImVec2(mid.x + perp.x, mid.y + perp.y), tip,
                           ImVec2(mid.x - perp.x, mid.y - perp.y)};
  list.AddConvexPolyFilled(points, 4, painted(INK));
}

void paint_flourish(ImDrawList& list, ImVec2 anchor, float d, float s) {
  // Only x is mirrored by d, so angles and turning senses have to be flipped separately below.
  const auto at = [&](float a, float b) { return ImVec2(anchor.x + a * d * s, anchor.y + b * s); };
  constexpr float PI = std::numbers::pi_v<float>;
  spiral_stroke(list, spiral_points(-PI / 2, d, at(0.95F, 0.26F), 0.26F * s), 0.06F * s);
  curved_stroke(list, anchor, at(0.95F, 0), ImVec2(0, 0.06F * s), 0.06F * s);
  // The start angle faces the anchor's side, so the spiral begins 0.02 s from the anchor's x,
  // exactly where the next stroke ends.
  spiral_stroke(list, spiral_points(d > 0 ? PI : 0, -d, at(0.2F, 0.7F), 0.18F * s), 0.048F * s);
  curved_stroke(list, anchor, ImVec2(anchor.x + 0.2F * d * s - 0.18F * d * s, anchor.y + 0.7F * s),
                ImVec2(0.05F * d * s, 0), 0.048F * s);
  paint_leaf(list, at(0.35F, 0.03F), unit(ImVec2(0.6F * d, 0.8F)), 0.26F * s);
  paint_leaf(list, at(0.6F, 0.03F), unit(ImVec2(0.9F * d, -0.2F)), 0.26F * s);
  paint_leaf(list, at(0.2F, 0.03F), unit(ImVec2(0.3F * d, 1.0F)), 0.26F * s);
  paint_leaf(list, at(0, 0.35F), unit(ImVec2(0.9F * d, 0.4F)), 0.22F * s);
}

}  // namespace velmor::menus::look
