// The overlay painters' common picture: a known screen picture under a 4 x 4 texture drawn by
// meshes with clip rectangles (one inside, one past the window's corner, two that start at or
// beyond its edge), and what premultiplied blending makes of it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "velmor-present/src/overlay_output.hpp"

namespace velmor::testing::presenter {

inline constexpr std::uint32_t SCENE_WIDTH = 64;
inline constexpr std::uint32_t SCENE_HEIGHT = 48;
inline constexpr std::uint64_t SCENE_TEXTURE = 7;

// RGBA8, rows from the top.
using Rgba8 = std::array<std::uint8_t, 4>;

// An axis-aligned quad of two triangles from (x0, y0) to (x1, y1) in window pixels, with uv
// (0, 0) to (1, 1) and one premultiplied colour.
[[nodiscard]] velmor::present::OverlayMesh overlay_quad(float x0, float y0, float x1, float y1,
                                                        Rgba8 colour, std::uint64_t texture,
                                                        velmor::present::OverlayClip clip);

// A width x height texture of one colour, whole or at a position.
[[nodiscard]] velmor::present::OverlayTextureUpdate solid_texture(
    std::uint64_t id, std::uint32_t width, std::uint32_t height, Rgba8 rgba,
    std::optional<velmor::present::OverlayPosition> position = std::nullopt);

struct OverlayScene {
  std::vector<std::uint8_t> screen;  // SCENE_WIDTH x SCENE_HEIGHT RGBA8 under the overlay
  velmor::present::OverlayOutput output;
  std::vector<std::uint8_t> expected;  // the screen with the overlay blended over it
};

// The texture is defined by the output's first update, nearest filter.
[[nodiscard]] OverlayScene overlay_scene();

// Premultiplied blending of a source over a destination, as both painters blend.
[[nodiscard]] Rgba8 blend_over(Rgba8 source, Rgba8 destination);

// The largest difference of any channel between two pictures of the same size.
[[nodiscard]] int largest_difference(const std::vector<std::uint8_t>& a,
                                     const std::vector<std::uint8_t>& b);

}  // namespace velmor::testing::presenter
