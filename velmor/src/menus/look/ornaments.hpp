// The drawn title with its underline, curls and heart, and the ink corner flourishes.
#pragma once

#include <imgui.h>

#include <string_view>
#include <vector>

namespace velmor::menus::look {

struct UnderlineSegment {
  float x0 = 0;
  float x1 = 0;
  ImU32 colour = 0;
  float width = 0;
};

// The underline's segments at height y under a title `text_width` wide, the heart's gap left
// out.
[[nodiscard]] std::vector<UnderlineSegment> underline_segments(float text_width, float centre_x,
                                                               float scale);

// Draws the title centred on `centre_x` from `top`; returns the underline's y.
float paint_title(ImDrawList& list, std::string_view text, float centre_x, float top, float scale);

// 41 points over 1.3 turns from the radius in to a quarter of it.
[[nodiscard]] std::vector<ImVec2> spiral_points(float start_angle, float direction, ImVec2 centre,
                                                float radius);

// One ink leaf from `base` along the unit `direction`.
void paint_leaf(ImDrawList& list, ImVec2 base, ImVec2 direction, float length);

// One corner ornament at `anchor`, mirrored for direction -1.
void paint_flourish(ImDrawList& list, ImVec2 anchor, float direction, float size);

}  // namespace velmor::menus::look
