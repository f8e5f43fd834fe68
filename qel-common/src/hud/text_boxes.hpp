// Where text was drawn into the 512 x 128 text targets, and text strips shown from such a target
// cut into one piece per text line, each centred on the middle of the 400-pixel axis.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/draw_vertices.hpp"
#include "velmor-gpu/src/shader/output_map.hpp"

namespace velmor::gpu {
class Gpu;
}

namespace qel::hud {

struct HudState;

// In pixels of the 512-wide, 128-high target: rows along 128, columns along 512.
struct TextBox {
  float row_min = 0, row_max = 0, column_min = 0, column_max = 0;
  bool operator==(const TextBox&) const = default;
};

inline constexpr std::size_t TEXT_BOXES_HELD = 64;

// The target's address as the boxes are tagged with it: register 0x11D in bytes.
[[nodiscard]] std::uint32_t text_box_tag(std::uint32_t location_word);

// Glyph triangles (A4 texture on unit 0) grow or start boxes; any other draw removes the boxes
// whose rows it covers. Draws nothing; a source that cannot be shaded changes nothing.
void record_text_boxes(std::span<const std::uint32_t> regs, velmor::gpu::Gpu& gpu, HudState& state,
                       const velmor::gpu::raster::DrawVertices& vertices);

// The boxes whose tag is 0 or `wanted`, in order.
[[nodiscard]] std::vector<TextBox> collect_tagged_items(std::span<const TextBox> boxes,
                                                        std::span<const std::uint32_t> tags,
                                                        std::uint32_t wanted);

// Quads of the right column of the top screen, all showing the same part of their texture.
[[nodiscard]] bool is_right_column_quads(
    std::span<const velmor::gpu::shader::OutputVertex> vertices);

// A quad's corners by texture coordinate 2: (u min, v min), (u min, v max), (u max, v min),
// (u max, v max); nothing when a corner has no vertex.
[[nodiscard]] std::optional<std::array<velmor::gpu::shader::OutputVertex, 4>> quad_corners(
    std::span<const velmor::gpu::shader::OutputVertex> six);

// The strip as a triangle list, one piece per text line of `boxes` inside it, each moved so its
// line's centre sits at clip y 0; nothing when the draw is not such a strip.
[[nodiscard]] std::optional<std::vector<velmor::gpu::shader::OutputVertex>> hud_split_text_quads(
    std::span<const velmor::gpu::shader::OutputVertex> vertices, std::span<const TextBox> boxes);

// The right column's text strip: the shadow, then the pieces narrowed by the squeeze. Nothing
// when the shaded quads are not the right column's.
[[nodiscard]] std::optional<velmor::gpu::raster::DrawResult> right_column_step(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state, const velmor::gpu::raster::DrawVertices& source,
    std::span<const velmor::gpu::shader::OutputVertex> shaded);

}  // namespace qel::hud
