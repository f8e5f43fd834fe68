// Host vertices: the CPU's shaded `Screen` vertices as the placed vertices' program reads them,
// 24 floats each, and their interpolation for in-between frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "velmor-gpu/src/depth_map.hpp"
#include "velmor-gpu/src/screen.hpp"
#include "velmor-vulkan/src/renderer/gpu_memory.hpp"

namespace velmor::vulkan::renderer {

inline constexpr std::size_t HOST_VERTEX_FLOATS = 24;
inline constexpr std::uint64_t HOST_VERTEX_BYTES = 96;

// Floats 0-3 clip position and w; 4-7 colour; 8-13 the three texture coordinates; 14 window
// depth; 15 texture coordinate 0's w; 16-19 quaternion; 20-22 view; 23 zero.
struct HostVertex {
  std::array<float, HOST_VERTEX_FLOATS> floats{};
};
static_assert(sizeof(HostVertex) == HOST_VERTEX_BYTES);

// Appends one host vertex per `Screen` vertex, w being 1 / inv_w; `x_factor` and `y_factor`
// are 2 / the target's width and height.
void convert_screen_vertices(std::span<const gpu::Screen> vertices, float x_factor, float y_factor,
                             const gpu::DepthMap& depth, std::vector<HostVertex>& out);

// Appends, for each index of [first, first + count), the position, w and window depth moved
// from `from` toward `to` by t, everything else taken from `to`.
void lerp_host_vertices(std::span<const HostVertex> from, std::span<const HostVertex> to,
                        std::size_t first, std::size_t count, float t,
                        std::vector<HostVertex>& out);

struct HostVertexOffsets {
  std::uint64_t vertices = 0;
  std::uint64_t indices = 0;
};

// The indices (4 bytes each, at a multiple of 4), then the vertices converted into `list` (at a
// multiple of 16), copied into the batch's upload buffer after its `used` bytes. When either
// does not fit, the room error and nothing taken.
[[nodiscard]] HardwareResult<HostVertexOffsets> upload_host_vertices(
    const GpuBuffer& upload, std::uint64_t& used, std::vector<HostVertex>& list,
    std::span<const gpu::Screen> vertices, std::span<const std::uint32_t> indices, float width,
    float height, const gpu::DepthMap& depth);

}  // namespace velmor::vulkan::renderer
