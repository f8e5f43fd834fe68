// Gathering vertices and triangles through index lists, and the triangle-list indices of draws
// that the host GPU shades.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmor-gpu/src/raster/assembly.hpp"
#include "velmor-gpu/src/raster/screen_triangle.hpp"

namespace velmor::gpu::raster {

// One record per triple, corners in triple order.
[[nodiscard]] std::vector<ScreenTriangle> gather_triangles(std::span<const std::uint32_t> triangles,
                                                           std::span<const Screen> screens);

// For each position in [first, end) the vertex the index list names there (or that vertex).
[[nodiscard]] std::vector<shader::OutputVertex> gather_output_vertices(
    std::size_t first, std::size_t end, std::optional<std::span<const std::uint64_t>> indices,
    std::span<const shader::OutputVertex> vertices);

// The triangle-list indices of `count` vertices in `mode`. A list-mode draw over a u32 list gets
// that list back uncopied; otherwise the result lies in `out`. A list shorter than `count`
// limits the count.
[[nodiscard]] std::span<const std::uint32_t> triangle_list_indices(
    PrimitiveMode mode, std::size_t count, std::optional<std::span<const std::uint32_t>> indices32,
    std::optional<std::span<const std::uint64_t>> indices64, std::vector<std::uint32_t>& out);

}  // namespace velmor::gpu::raster
