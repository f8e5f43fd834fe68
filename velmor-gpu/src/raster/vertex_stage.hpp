// The vertex program over a draw's inputs, shared by the vertex-only path and the geometry
// stage: inline below the threshold or inside a shade job, else in chunks over the shader pool,
// each chunk writing its own range of one list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "velmor-gpu/src/raster/cpu_shading.hpp"
#include "velmor-gpu/src/raster/shade_scope.hpp"
#include "velmor-gpu/src/shader/vertex_shading.hpp"
#include "velmor-gpu/src/thread_pool.hpp"

namespace velmor::gpu::raster {

// Chunk lengths are multiples of the batch width, so every chunk but the last fills whole
// batches.
struct VertexSplit {
  std::size_t chunk = 0;
  std::size_t chunks = 0;

  bool operator==(const VertexSplit&) const = default;
};

// pieces = workers + 1 (the caller works too); per = ceil(inputs / pieces) rounded up to 8;
// the chunk is per from 17 on, else 16.
[[nodiscard]] VertexSplit vertex_split(std::size_t inputs, std::size_t workers);

// Runs of ceil(primitives / (workers + 1)) primitives: the length of one.
[[nodiscard]] std::size_t fixed_run_length(std::size_t primitives, std::size_t workers);

// Whether a call of `inputs` inputs on this thread is shaded inline.
[[nodiscard]] bool shades_inline(std::size_t inputs, const ShadingOptions& options);

// The pool to split over, started on first need; nullptr, after one warning, when it has no
// threads.
[[nodiscard]] ThreadPool* splitting_pool(const ShadingOptions& options);

// The float uniforms with a component other than zero (NaN counts, -0.0 does not), for the
// trace logs.
[[nodiscard]] std::size_t nonzero_uniforms(const shader::ShaderUnit& unit);

// map(outputs) of every input, in input order.
template <class Out, class Map>
[[nodiscard]] std::vector<Out> shade_in_input_order(const shader::ShaderUnit& unit,
                                                    std::span<const shader::Registers> inputs,
                                                    const ShadingOptions& options, Map& map) {
  std::vector<Out> out(inputs.size());
  if (inputs.empty()) return out;
  ThreadPool* pool = shades_inline(inputs.size(), options) ? nullptr : splitting_pool(options);
  if (pool == nullptr) {
    shader::run_vertices_into(unit, inputs, std::span(out), map);
    return out;
  }
  const VertexSplit split = vertex_split(inputs.size(), pool->thread_count());
  run_pieces(*pool, split.chunks, [&](std::size_t k) {
    const std::size_t first = k * split.chunk;
    const std::size_t length = std::min(split.chunk, inputs.size() - first);
    shader::run_vertices_into(unit, inputs.subspan(first, length),
                              std::span(out).subspan(first, length), map);
  });
  return out;
}

}  // namespace velmor::gpu::raster
