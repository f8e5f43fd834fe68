// The menus' output for one frame as both overlay painters read it: meshes in window pixels,
// the changes to the UI's textures, and the textures it frees.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmor::present {

// The GPU vertex format of both painters. The colour is premultiplied, read as normalised bytes.
struct OverlayVertex {
  std::array<float, 2> position{};  // window pixels from the top-left
  std::array<float, 2> uv{};
  std::array<std::uint8_t, 4> colour{};  // red, green, blue, alpha
};
static_assert(sizeof(OverlayVertex) == 20);
static_assert(offsetof(OverlayVertex, uv) == 8);
static_assert(offsetof(OverlayVertex, colour) == 16);

// Clip rectangle in window pixels; x1 and y1 are exclusive.
struct OverlayClip {
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t x1 = 0;
  std::uint32_t y1 = 0;
};

struct OverlayMesh {
  std::vector<OverlayVertex> vertices;
  // Three a triangle, counted from this mesh's first vertex.
  std::vector<std::uint32_t> indices;
  std::uint64_t texture_id = 0;
  OverlayClip clip;
};

struct OverlayPosition {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};

// Without a position the update defines the whole texture (creating it or replacing the one
// under the same id); with one it rewrites the width x height rectangle at (x, y).
struct OverlayTextureUpdate {
  std::uint64_t texture_id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // RGBA8, rows from the top, premultiplied
  std::optional<OverlayPosition> position;
  std::uint8_t filter = 0;  // 0 nearest, 1 linear; minification and magnification alike

  // Data shorter than width x height x 4 bytes is never applied.
  [[nodiscard]] bool has_enough_pixels() const {
    // Divided rather than multiplied: width x height x 4 can pass 64 bits.
    return width == 0 || pixels.size() / 4 / width >= height;
  }
};

struct OverlayOutput {
  std::vector<OverlayMesh> meshes;                    // drawing order
  std::vector<OverlayTextureUpdate> texture_updates;  // applied in order before the meshes
  std::vector<std::uint64_t> texture_frees;           // released after the frame
};

}  // namespace velmor::present
