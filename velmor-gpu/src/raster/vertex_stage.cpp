/*
 * Decides whether vertex shading is split over threads and into what lengths. shade_in_input_order
 * asks shades_inline first, then splitting_pool, and calls vertex_split only once it has a pool
 * with threads.
 */
#include "velmor-gpu/src/raster/vertex_stage.hpp"

#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/pools.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::raster {
namespace {

constexpr std::size_t LANES = 8;
constexpr std::size_t SHORTEST_CHUNK = 16;

std::size_t ceil_div(std::size_t a, std::size_t b) {
  return (a + b - 1) / b;
}

}  // namespace

VertexSplit vertex_split(std::size_t inputs, std::size_t workers) {
  if (inputs == 0) return {};
  // For 1000 inputs and 3 workers: 250 per piece, rounded up to 256, giving 4 chunks with 232 in
  // the last. For 20 inputs: 5, then 8, raised to 16, so only 2 chunks.
  const std::size_t per = ceil_div(ceil_div(inputs, workers + 1), LANES) * LANES;
  const std::size_t chunk = per > SHORTEST_CHUNK ? per : SHORTEST_CHUNK;
  return {chunk, ceil_div(inputs, chunk)};
}

std::size_t fixed_run_length(std::size_t primitives, std::size_t workers) {
  return ceil_div(primitives, workers + 1);
}

bool shades_inline(std::size_t inputs, const ShadingOptions& options) {
  // Work already inside a shade job stays on its thread, whatever its size.
  return IN_SHADE_JOB || inputs < options.parallel_below.value_or(parallel_vertices());
}

std::size_t nonzero_uniforms(const shader::ShaderUnit& unit) {
  std::size_t n = 0;
  for (const shader::Vec4& v : unit.float_uniforms) {
    if (v[0] != 0.0F || v[1] != 0.0F || v[2] != 0.0F || v[3] != 0.0F) ++n;
  }
  return n;
}

ThreadPool* splitting_pool(const ShadingOptions& options) {
  ThreadPool& pool = options.shader_pool != nullptr ? *options.shader_pool : shader_pool();
  if (pool.thread_count() != 0) return &pool;
  // Static, so the warning is shared by all calls.
  static log::Once once;
  if (once.first()) {
    log::logger("velmor_gpu::raster")
        .warn("the shader pool could not start its threads, shading on the calling thread");
  }
  return nullptr;
}

}  // namespace velmor::gpu::raster
