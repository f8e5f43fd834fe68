// One draw's complete state as it is recorded (and kept on replay tapes), and the targets of
// the rendering the draw path has open.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmor::vulkan::renderer {

inline constexpr std::uint64_t VERTEX_SOURCE_HOST = 0;  // converted screen vertices
inline constexpr std::uint64_t VERTEX_SOURCE_GPU = 1;   // shaded on the GPU
inline constexpr std::uint8_t NO_LOGIC_OP = 0xFF;

// Offset and size of a block in a batch's upload buffer.
struct UploadRange {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The GPU-shaded blocks, in their order.
inline constexpr std::size_t SHADING_PROGRAM = 0;
inline constexpr std::size_t SHADING_BLOCK = 1;
inline constexpr std::size_t SHADING_INPUTS = 2;
inline constexpr std::size_t SHADING_INDICES = 3;

// In host pixels.
struct DrawViewport {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  float min_depth = 0;
  float max_depth = 1;
};
struct DrawScissor {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Surfaces by index; views, samplers and the pipeline by their Vulkan handles.
struct DrawCall {
  std::uint64_t has_depth = 0;
  std::uint64_t depth_surface = 0;
  std::uint64_t vertex_source = VERTEX_SOURCE_HOST;
  std::array<UploadRange, 4> shading{};  // GPU-shaded only
  std::uint32_t blend_enable = 0;
  std::uint32_t blend_word = 0;  // register 0x101 & 0xFFFF0707, 0 without blending
  std::uint64_t color_surface = 0;
  std::uint64_t pipeline = 0;
  DrawViewport viewport;
  DrawScissor scissor;
  std::uint32_t stencil_test = 0;  // register 0x105
  std::uint32_t stencil_op = 0;    // register 0x106
  std::array<float, 4> blend_constant{};
  std::array<std::uint64_t, 3> views{};
  std::array<std::uint64_t, 3> samplers{};
  std::uint64_t fragment_uniforms = 0;
  std::uint64_t luts = 0;           // 0 when the draw uses no tables
  std::uint64_t vertex_offset = 0;  // host vertices only
  std::uint64_t index_offset = 0;   // host vertices only; u32 indices
  std::uint32_t cull_mode = 0;      // VkCullModeFlags: 0 none, 1 front, 2 back
  std::uint32_t depth_compare = 0;  // VkCompareOp
  std::uint32_t color_mask = 0;     // bit 0 red to bit 3 alpha
  std::uint32_t count = 0;          // indices drawn
  std::uint8_t depth_test = 0;
  std::uint8_t depth_write = 0;
  std::uint8_t stencil_test_on = 0;
  std::uint8_t depth_buffer_writable = 0;  // register 0x115 non-zero
  std::uint8_t logic_op = NO_LOGIC_OP;     // the console's op 0-15
};

// The targets of an open rendering.
struct RenderTarget {
  std::uint64_t color_surface = 0;
  bool has_depth = false;
  std::uint64_t depth_surface = 0;

  // Whether a draw to these targets continues the rendering: the same colour surface, and no
  // depth on both or the same depth surface.
  [[nodiscard]] bool same_targets(const RenderTarget& other) const {
    return color_surface == other.color_surface && has_depth == other.has_depth &&
           (!has_depth || depth_surface == other.depth_surface);
  }
};

[[nodiscard]] inline RenderTarget render_target_of(const DrawCall& draw) {
  return {.color_surface = draw.color_surface,
          .has_depth = draw.has_depth != 0,
          .depth_surface = draw.depth_surface};
}

// Vulkan's non-dispatchable handles are 64-bit pointers on this host.
template <class Handle>
[[nodiscard]] std::uint64_t handle_bits(Handle handle) {
  return reinterpret_cast<std::uint64_t>(handle);
}
template <class Handle>
[[nodiscard]] Handle handle_from_bits(std::uint64_t bits) {
  return reinterpret_cast<Handle>(bits);
}

}  // namespace velmor::vulkan::renderer
