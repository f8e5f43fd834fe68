// Mode 2 of the geometry stage: each primitive's attributes in the geometry program's float
// uniforms, a strip carried across invocations or independent runs split over the shader pool.
#include <algorithm>

#include "velmor-gpu/src/raster/geometry_modes.hpp"
#include "velmor-gpu/src/raster/geometry_stage.hpp"
#include "velmor-gpu/src/raster/shade_scope.hpp"
#include "velmor-gpu/src/raster/shading_registers.hpp"
#include "velmor-gpu/src/raster/vertex_stage.hpp"
#include "velmor-gpu/src/shader/batch/wide.hpp"
#include "velmor-gpu/src/shader/geometry.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::raster {
namespace {

using shader::Vec4;

// Groups a draw's shaded vertices into primitives of a fixed size, places each one's attributes in
// the float uniforms of a geometry unit's copy and collects the emitted triangles as mapped output
// vertices. shade_fixed_mode decodes the sizes from the registers and chooses the path. A program
// that carries state between invocations runs serially in shade_strip; others go through
// shade_fixed_primitives, in one call or in runs on the pool. Each path returns its vertices in
// primitive order.
constexpr std::uint16_t B15 = 1U << 15;
// Independent runs go parallel from this many primitives on.
constexpr std::size_t PARALLEL_PRIMITIVES = 8;

bool fits(std::uint32_t start, std::size_t attributes) {
  // Added in 64 bits, since a 32-bit sum could wrap: 0xFFFFFFFF plus 1 would become 0 and pass.
  return std::uint64_t{start} + attributes <= shader::FLOAT_UNIFORMS;
}

// Into a copy of a unit only: the caller's units are never written.
void place(shader::ShaderUnit& copy, std::uint32_t start, std::span<const Vec4> attributes) {
  // The range must have passed fits() first, as nothing is checked here. The scalar and the wide
  // uniforms are written together so that both hold the same values.
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    copy.float_uniforms[start + i] = attributes[i];
    copy.wide_uniforms[start + i] = shader::batch::splat(attributes[i]);
  }
}

void append_triangles(const shader::OutputMap& map, std::span<const shader::Triangle> triangles,
                      std::vector<shader::OutputVertex>& out) {
  for (const shader::Triangle& t : triangles) {
    for (const shader::Registers& corner : t.vertices) out.push_back(map.apply(corner));
  }
}

std::vector<shader::OutputVertex> shade_strip(const shader::ShaderUnit& unit, std::uint32_t start,
                                              const shader::OutputMap& map,
                                              std::span<const std::vector<Vec4>> primitives) {
  shader::ShaderUnit copy = unit.snapshot();
  copy.prepare();
  // B15 is off for the first primitive only. The loop sets it after each invocation, so the
  // program can tell the start of a strip from its continuation.
  copy.bool_uniforms = static_cast<std::uint16_t>(copy.bool_uniforms & ~B15);
  // State and emitter live outside the loop, because later primitives build on what earlier ones
  // left in them.
  shader::ShaderState state;
  shader::Emitter emitter;
  std::vector<shader::OutputVertex> out;
  out.reserve(primitives.size() * 6);
  for (const auto& primitive : primitives) {
    place(copy, start, primitive);
    shader::continue_geometry(copy, state, emitter);
    copy.bool_uniforms |= B15;
    append_triangles(map, emitter.triangles, out);
    // Only the finished triangles are dropped, so they are not appended twice; the emitter itself
    // carries on.
    emitter.triangles.clear();
  }
  return out;
}

}  // namespace

std::vector<shader::OutputVertex> shade_fixed_primitives(
    const shader::ShaderUnit& unit, std::uint32_t start, const shader::OutputMap& map,
    std::span<const std::vector<Vec4>> primitives) {
  std::vector<shader::OutputVertex> out;
  // An empty answer means this path did not handle the primitives, and the loop below runs them
  // one by one.
  if (const auto triangles = shader::run_geometry_fixed(unit, start, primitives)) {
    out.reserve(triangles->size() * 3);
    append_triangles(map, *triangles, out);
    return out;
  }
  shader::ShaderUnit copy = unit.snapshot();
  // The attributes arrive through uniforms, so each invocation gets one set of zeroed input
  // registers.
  const shader::Registers no_inputs{};
  for (const auto& primitive : primitives) {
    // A primitive that would run past the uniforms is skipped, and the others still draw.
    if (!fits(start, primitive.size())) continue;
    place(copy, start, primitive);
    const auto lists = shader::run_geometry_many(copy, std::span(&no_inputs, 1));
    append_triangles(map, lists[0], out);
  }
  return out;
}

std::vector<shader::OutputVertex> shade_fixed_mode(std::span<const std::uint32_t> regs,
                                                   const shader::ShaderUnit& unit,
                                                   const DrawOrder& draw,
                                                   const ShadingOptions& options) {
  const std::size_t per_vertex = (regs[REG_VS_OUTPUT_COUNT] & 0xF) + 1;
  // Both counts are stored less one, so neither can be 0 and the divisions below are defined. A
  // config word of 0x00100200 gives 3 vertices from uniform 16; with 2 attributes each, they fill
  // uniforms 16 to 21.
  const std::size_t fixed = ((regs[REG_GS_CONFIG] >> 8) & 0xF) + 1;
  const std::uint32_t start = (regs[REG_GS_CONFIG] >> 16) & 0xFF;
  const std::size_t count = fixed * per_vertex;
  if (!fits(start, count)) return {};

  // A trailing partial primitive is dropped.
  const std::size_t vertices = draw.size() / fixed * fixed;
  std::vector<std::vector<Vec4>> primitives(vertices / fixed);
  for (std::size_t k = 0; k < vertices; ++k) {
    const auto& attributes = draw[k];
    auto& primitive = primitives[k / fixed];
    primitive.insert(primitive.end(), attributes.begin(),
                     attributes.begin() + static_cast<std::ptrdiff_t>(per_vertex));
  }
  const shader::OutputMap map = shader::OutputMap::build(
      shader::OutputMap::from_regs(regs), static_cast<std::uint16_t>(regs[REG_GS_OUTPUT_MASK]));

  // This must be decided before any splitting, since carried state needs one thread and the draw's
  // order.
  if (shader::fixed_carries_across_invocations(unit)) {
    return shade_strip(unit, start, map, primitives);
  }
  ThreadPool* pool =
      primitives.size() >= PARALLEL_PRIMITIVES && !IN_SHADE_JOB ? splitting_pool(options) : nullptr;
  if (pool == nullptr) return shade_fixed_primitives(unit, start, map, primitives);

  const std::size_t run = fixed_run_length(primitives.size(), pool->thread_count());
  // Rounded up so a short last run is kept: 10 primitives in runs of 4 make 3 runs, the last with
  // 2.
  const std::size_t runs = (primitives.size() + run - 1) / run;
  // Sized before the jobs start. Each job writes only its own element, so no lock is needed.
  std::vector<std::vector<shader::OutputVertex>> results(runs);
  const std::span<const std::vector<Vec4>> all(primitives);
  run_pieces(*pool, runs, [&](std::size_t r) {
    const std::size_t first = r * run;
    results[r] = shade_fixed_primitives(unit, start, map,
                                        all.subspan(first, std::min(run, all.size() - first)));
  });
  std::vector<shader::OutputVertex> out;
  // Joined by run number, not by finishing order, which keeps the draw's order.
  for (auto& part : results) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace velmor::gpu::raster
