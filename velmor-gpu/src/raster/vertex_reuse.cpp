/*
 * Lets a draw skip vertex shading in two ways. reused_shading has all inputs at hand and looks for
 * a list under a hash of the registers, the vertex unit and the inputs. draw_cached_vertices
 * fetches just three vertices and asks gpu.vertex_cache, which accepts near matches. A list
 * freshly shaded by the first goes into that cache too.
 */
#include "velmor-gpu/src/raster/vertex_reuse.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/array_draw_steps.hpp"
#include "velmor-gpu/src/raster/cpu_shading.hpp"
#include "velmor-gpu/src/raster/draw_hashes.hpp"
#include "velmor-gpu/src/raster/shade_ahead.hpp"
#include "velmor-gpu/src/raster/shading_registers.hpp"
#include "velmor-gpu/src/raster/vertex_inputs.hpp"

namespace velmor::gpu::raster {

SharedVertices reused_shading(std::span<const std::uint32_t> regs, Gpu& gpu,
                              const DrawVertices& vertices) {
  const auto* source = std::get_if<DrawVertices::Inputs>(&vertices.source);
  if (source == nullptr) return nullptr;
  const std::span<const VertexInputs> inputs = source->inputs;
  // These tests come before the sighting is counted, so a draw they refuse leaves no trace in
  // recent_draws.
  if (!gpu.reuse.vertex_cache || inputs.size() < REUSED_FROM ||
      (regs[REG_GEOMETRY_STAGE] & 3) == 2 || (gpu.hud && gpu.hud->is_overlay_draw(regs))) {
    return nullptr;
  }
  const shader::ShaderUnit& unit = *source->vertex_unit;
  const std::uint64_t key = corner_vertex_hash(unit, inputs);
  if (!seen_draws_bump(gpu.recent_draws, key)) return nullptr;
  const std::uint64_t fingerprint = hash_draw_state(regs, unit, inputs);
  SharedVertices found = gpu.shared_results.get(fingerprint);
  recent_draws_touch(gpu.recent_draws, key, found != nullptr);
  // A hit returns before the store below, so it does not renew a used entry in the vertex cache.
  if (found) return found;
  auto shaded = std::make_shared<const std::vector<shader::OutputVertex>>(
      shade_vertices(regs, unit, *source->geometry_unit, inputs, std::nullopt).vertices);
  gpu.shared_results.insert(fingerprint, shaded);
  gpu.vertex_cache.store(key, shaded);
  return shaded;
}

// Throws std::bad_variant_access unless the source is Inputs. The result only views `shaded`,
// whose owner must outlive it.
DrawVertices with_shaded(const DrawVertices& inputs, std::span<const shader::OutputVertex> shaded) {
  return DrawVertices{
      DrawVertices::ShadedIndexed{std::get<DrawVertices::Inputs>(inputs.source).positions, shaded}};
}

// False means that nothing was drawn and the caller still has to shade and draw.
bool draw_cached_vertices(ArrayDraw& draw) {
  Gpu& gpu = draw.gpu;
  const std::vector<std::uint32_t>& unique = draw.scratch.unique;
  const std::size_t n = unique.size();
  if (n == 0) return false;
  // The same places VertexCache::store takes its probes from: for n = 200, entries 0, 100 and 199.
  // With n = 1 all three are the same vertex.
  const std::array<std::uint32_t, 3> corners = {unique[0], unique[n / 2], unique[n - 1]};
  std::vector<VertexInputs> fetched;
  fetch_vertex_inputs(draw.memory, draw.layout, draw.attribute_base, corners,
                      std::ranges::max(corners), fetched);
  const std::span<const VertexInputs, 3> probes(fetched.data(), 3);
  const std::uint64_t key = vertex_cache_key(gpu.vertex_unit.entry_point, n, probes);
  // `hit` must stay in scope until the draw returns, since it keeps the list alive while the draw
  // works from it.
  const SharedVertices hit =
      gpu.vertex_cache.lookup(draw.regs, gpu.vertex_unit, key, probes, gpu.reuse.reuse_px);
  if (!hit) return false;
  std::optional<std::span<const std::uint64_t>> positions;
  if (draw.indexed) positions = draw.scratch.positions;
  (void)draw_in_order(draw.regs, draw.memory, gpu,
                      DrawVertices{DrawVertices::ShadedIndexed{positions, *hit}});
  return true;
}

}  // namespace velmor::gpu::raster
