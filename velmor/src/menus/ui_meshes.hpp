// The GUI's draw lists as the overlay painters' meshes, in the window's physical pixels.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "velmor-present/src/overlay_output.hpp"

struct ImDrawData;

namespace velmor::menus {

// A clip rectangle in points (left, top, right, bottom) in pixels: each edge scaled, rounded,
// negative edges 0, limited to the window.
[[nodiscard]] velmor::present::OverlayClip ui_clip(std::array<float, 4> points,
                                                   float pixels_per_point, std::uint32_t width,
                                                   std::uint32_t height);

// One mesh per draw command, paint callbacks dropped; indices count from the mesh's first
// vertex, colours premultiplied.
[[nodiscard]] std::vector<velmor::present::OverlayMesh> ui_meshes(const ImDrawData& data,
                                                                  float pixels_per_point,
                                                                  std::uint32_t width,
                                                                  std::uint32_t height);

}  // namespace velmor::menus
