/*
 * Expands index lists into the flat data that rasterising reads: screen triangles from index
 * triples, output vertices from a range of positions, and triangle lists from list, strip and fan
 * draws. The functions share no state. Indices must lie below the size of the array they select
 * from.
 */
#include "velmor-gpu/src/raster/gather.hpp"

#include <algorithm>

namespace velmor::gpu::raster {

std::vector<ScreenTriangle> gather_triangles(std::span<const std::uint32_t> triangles,
                                             std::span<const Screen> screens) {
  // One or two left-over indices are dropped: 7 indices give 2 triangles.
  std::vector<ScreenTriangle> out(triangles.size() / 3);
  for (std::size_t t = 0; t < out.size(); ++t) {
    for (std::size_t c = 0; c < 3; ++c) out[t].corners[c] = screens[triangles[3 * t + c]];
  }
  return out;
}

std::vector<shader::OutputVertex> gather_output_vertices(
    std::size_t first, std::size_t end, std::optional<std::span<const std::uint64_t>> indices,
    std::span<const shader::OutputVertex> vertices) {
  std::vector<shader::OutputVertex> out;
  // Also keeps the unsigned end - first from wrapping.
  if (end <= first) return out;
  out.reserve(end - first);
  for (std::size_t p = first; p < end; ++p) {
    out.push_back(vertices[indices ? static_cast<std::size_t>((*indices)[p]) : p]);
  }
  return out;
}

std::span<const std::uint32_t> triangle_list_indices(
    PrimitiveMode mode, std::size_t count, std::optional<std::span<const std::uint32_t>> indices32,
    std::optional<std::span<const std::uint64_t>> indices64, std::vector<std::uint32_t>& out) {
  out.clear();
  if (indices32) {
    count = std::min(count, indices32->size());
  } else if (indices64) {
    count = std::min(count, indices64->size());
  }
  const auto idx = [&](std::size_t i) -> std::uint32_t {
    if (indices32) return (*indices32)[i];
    if (indices64) return static_cast<std::uint32_t>((*indices64)[i]);
    return static_cast<std::uint32_t>(i);
  };
  if (mode == PrimitiveMode::List || mode == PrimitiveMode::Geometry) {
    const std::size_t whole = count / 3 * 3;
    // A view of the caller's list; `out` stays empty, so read the returned span.
    if (indices32) return indices32->first(whole);
    out.reserve(whole);
    for (std::size_t i = 0; i < whole; ++i) out.push_back(idx(i));
    return out;
  }
  // Keeps count - 2 from wrapping.
  if (count < 3) return out;
  out.reserve(3 * (count - 2));
  if (mode == PrimitiveMode::Strip) {
    for (std::size_t i = 2; i < count; ++i) {
      // Odd triangles swap their first two corners to keep the winding: i = 2 gives 0 1 2, i = 3
      // gives 2 1 3.
      const std::size_t odd = i & 1;
      out.insert(out.end(), {idx(i + odd - 2), idx(i - odd - 1), idx(i)});
    }
  } else {
    for (std::size_t j = 1; j + 1 < count; ++j) out.insert(out.end(), {idx(0), idx(j), idx(j + 1)});
  }
  return out;
}

}  // namespace velmor::gpu::raster
