// The card's text sizes at scale m and the lengths both its measure and its paint use.
#pragma once

#include <algorithm>
#include <cmath>
#include <string_view>

#include "velmor/src/menus/kit/text_style.hpp"

namespace velmor::menus::controls_card {

[[nodiscard]] inline kit::TextStyle card_title_style(float m) {
  return {TextFace::regular, 19.0F * m};
}
[[nodiscard]] inline kit::TextStyle footer_style(float m) {
  return {TextFace::regular, 11.0F * m};
}
[[nodiscard]] inline kit::TextStyle group_title_style(float m) {
  return {TextFace::regular, 10.0F * m};
}
[[nodiscard]] inline kit::TextStyle chip_style(float m) {
  return {TextFace::regular, 11.0F * m};
}
[[nodiscard]] inline kit::TextStyle description_style(float m) {
  return {TextFace::regular, 12.0F * m};
}

inline constexpr std::string_view CARD_TITLE = "CONTROLS";
inline constexpr std::string_view CARD_FOOTER = "The aim in use is lit in red";

// The height of every group's title pill.
[[nodiscard]] inline float pill_height(float m) {
  return 4 * m + kit::text_size(group_title_style(m), "MOVE").y;
}

// A corner radius: rounded half away from zero, 0-255.
[[nodiscard]] inline float card_radius(float length) {
  return static_cast<float>(std::clamp(std::lround(length), 0L, 255L));
}

}  // namespace velmor::menus::controls_card
