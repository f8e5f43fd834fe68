// A framed box behind content laid out inside it: shadow, fill and stroke drawn after the
// content is known, beneath it.
#pragma once

#include <imgui.h>

#include <functional>
#include <optional>

namespace velmor::menus::kit {

struct Margins {
  float left = 0;
  float right = 0;
  float top = 0;
  float bottom = 0;
};

struct HardShadow {
  ImVec2 offset;
  ImU32 colour = 0;
};

struct Card {
  ImU32 fill = 0;
  ImU32 stroke = 0;
  float stroke_width = 0;
  float radius = 0;
  ImDrawFlags corners = ImDrawFlags_RoundCornersAll;
  Margins margins;
  std::optional<HardShadow> shadow;
};

// Lays the content out at the margins and returns the card's rectangle (min, max); the stroke
// lies inside it.
std::pair<ImVec2, ImVec2> card(const Card& style, const std::function<void()>& content);

}  // namespace velmor::menus::kit
