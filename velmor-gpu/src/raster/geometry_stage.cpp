/*
 * Shades a draw's vertices, packs their outputs and runs the geometry program over them in draw
 * order. The low byte of the geometry configuration picks the path: mode 0 cuts the vertex stream
 * into invocations here, mode 2 goes to the fixed-primitive code, and other modes give an empty
 * result. Large sets of invocations are split over a thread pool, and their results are joined in
 * invocation order. Emitted triangles become plain vertices, three to a triangle, through the
 * output map built from the registers.
 */
#include "velmor-gpu/src/raster/geometry_stage.hpp"

#include <array>
#include <optional>

#include "velmor-base/src/debug_format.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/pools.hpp"
#include "velmor-gpu/src/raster/geometry_modes.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"
#include "velmor-gpu/src/raster/shade_scope.hpp"
#include "velmor-gpu/src/raster/shading_registers.hpp"
#include "velmor-gpu/src/raster/slow_shading.hpp"
#include "velmor-gpu/src/raster/vertex_stage.hpp"
#include "velmor-gpu/src/shader/geometry.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::raster {
namespace {

using shader::Registers;

// At most 15 attributes wait when a vertex adds up to 16 more, so 31 slots are the most in use.
constexpr std::size_t STAGING = 32;
// Groups of invocations run in parallel from this many invocations on.
constexpr std::size_t PARALLEL_INVOCATIONS = 8;
// Invocations per pool piece: 10 invocations make 3 groups, the last of 2.
constexpr std::size_t GROUP = 4;

// Cuts the attribute stream into invocations at vertex boundaries. With 3 attributes a vertex and
// 4 an invocation, two vertices make one invocation and two attributes are left over. Vertices at
// the end that do not fill an invocation give nothing.
std::vector<Registers> invocation_inputs(std::span<const std::uint32_t> regs,
                                         const DrawOrder& draw) {
  const std::size_t per_vertex = (regs[REG_VS_OUTPUT_COUNT] & 0xF) + 1;
  const std::size_t per_invocation = (regs[REG_GS_INPUT_CONFIG] & 0xF) + 1;
  // Four bits per attribute, lowest first, name its input register: 0x3210 sends attributes 0 to 3
  // to registers 0 to 3. If two attributes name the same register, the later one wins.
  const std::uint64_t map =
      std::uint64_t{regs[REG_GS_INPUT_MAP_LOW]} | std::uint64_t{regs[REG_GS_INPUT_MAP_HIGH]} << 32;
  std::vector<Registers> invocations;
  std::array<shader::Vec4, STAGING> staging{};
  std::size_t fill = 0;
  for (std::size_t k = 0; k < draw.size(); ++k) {
    // fill < per_invocation <= 16 here, so a vertex's at most 16 attributes fit.
    const Registers& vertex = draw[k];
    std::copy_n(vertex.begin(), per_vertex, staging.begin() + static_cast<std::ptrdiff_t>(fill));
    fill += per_vertex;
    if (fill < per_invocation) continue;
    Registers& inputs = invocations.emplace_back();
    for (std::size_t i = 0; i < per_invocation; ++i) inputs[(map >> (4 * i)) & 0xF] = staging[i];
    // Attributes past the invocation's count are dropped.
    fill = 0;
  }
  return invocations;
}

// Returns one triangle list per invocation, at the invocation's own index; shade_invocations pairs
// the two by position. Small sets run on the calling thread, where splitting would gain little.
std::vector<std::vector<shader::Triangle>> run_invocations(const shader::ShaderUnit& unit,
                                                           std::span<const Registers> invocations,
                                                           const ShadingOptions& options) {
  if (invocations.size() < PARALLEL_INVOCATIONS) {
    return shader::run_geometry_many(unit, invocations);
  }
  ThreadPool* pool = options.group_pool != nullptr ? options.group_pool : ThreadPool::current();
  if (pool == nullptr) pool = &default_pool();
  const std::size_t groups = (invocations.size() + GROUP - 1) / GROUP;
  std::vector<std::vector<std::vector<shader::Triangle>>> results(groups);
  // Each piece writes its own slot of the presized `results`, so no lock is needed and the order
  // in which pieces finish does not matter.
  run_pieces(*pool, groups, [&](std::size_t g) {
    const std::size_t first = g * GROUP;
    results[g] = shader::run_geometry_many(
        unit, invocations.subspan(first, std::min(GROUP, invocations.size() - first)));
  });
  std::vector<std::vector<shader::Triangle>> all;
  all.reserve(invocations.size());
  for (auto& group : results) {
    for (auto& triangles : group) all.push_back(std::move(triangles));
  }
  return all;
}

// The level test comes first, so that counting uniforms and formatting registers cost nothing when
// tracing is off.
void trace_invocation(std::span<const std::uint32_t> regs, const shader::ShaderUnit& unit,
                      const Registers& inputs, const std::vector<shader::Triangle>& triangles) {
  static auto& log = log::logger("velmor_gpu::raster");
  if (!log.enabled(log::Level::Trace)) return;
  const std::size_t per_invocation = (regs[REG_GS_INPUT_CONFIG] & 0xF) + 1;
  // Stays empty when the invocation emitted no triangle.
  std::optional<std::array<shader::Vec4, 4>> first_output;
  if (!triangles.empty()) {
    const Registers& corner = triangles[0].vertices[0];
    first_output = std::array<shader::Vec4, 4>{corner[0], corner[1], corner[2], corner[3]};
  }
  log.trace(
      "geometry shader: entry {} com mode 0x{:X}, {} per vertex, {} per invocation, input "
      "map 0x{:08X}, output mask 0x{:X}, {} non-zero uniforms, bools 0x{:X}, ints {}, "
      "inputs {}, first output {}, {} triangles",
      unit.entry_point, regs[REG_VS_COM_MODE], (regs[REG_VS_OUTPUT_COUNT] & 0xF) + 1,
      per_invocation, regs[REG_GS_INPUT_MAP_LOW], regs[REG_GS_OUTPUT_MASK], nonzero_uniforms(unit),
      unit.bool_uniforms, base::debug(unit.int_uniforms),
      base::debug(std::span(inputs).first(std::min<std::size_t>(per_invocation, 4))),
      base::debug(first_output), triangles.size());
}

}  // namespace

std::vector<shader::OutputVertex> shade_invocations(std::span<const std::uint32_t> regs,
                                                    const shader::ShaderUnit& unit,
                                                    const DrawOrder& draw,
                                                    const ShadingOptions& options) {
  const std::vector<Registers> invocations = invocation_inputs(regs, draw);
  const auto lists = run_invocations(unit, invocations, options);
  const shader::OutputMap map = shader::OutputMap::build(
      shader::OutputMap::from_regs(regs), static_cast<std::uint16_t>(regs[REG_GS_OUTPUT_MASK]));
  std::vector<shader::OutputVertex> out;
  // Room for two triangles per invocation; more than that just grows the vector.
  out.reserve(invocations.size() * 6);
  for (std::size_t i = 0; i < invocations.size(); ++i) {
    // Traces leading invocations that emit nothing, up to and including the first that emits a
    // triangle.
    if (out.empty()) trace_invocation(regs, unit, invocations[i], lists[i]);
    for (const shader::Triangle& t : lists[i]) {
      for (const Registers& corner : t.vertices) out.push_back(map.apply(corner));
    }
  }
  return out;
}

ShadedVertices geometry_stage(std::span<const std::uint32_t> regs,
                              const shader::ShaderUnit& vertex_unit,
                              const shader::ShaderUnit& geometry_unit,
                              std::span<const shader::Registers> inputs,
                              std::optional<IndexList> indices, const ShadingOptions& options,
                              std::chrono::steady_clock::time_point began) {
  base::check(regs.size() > REG_VS_OUTPUT_MASK, "shading reads the whole register file");
  const auto mask = static_cast<std::uint16_t>(regs[REG_VS_OUTPUT_MASK]);
  const auto pack = [mask](const Registers& outputs) {
    return shader::pack_output_registers(mask, outputs);
  };
  // Results stand in input order, not draw order, so a vertex the index list names several times
  // is shaded once and looked up again through DrawOrder.
  const std::vector<Registers> packed =
      shade_in_input_order<Registers>(vertex_unit, inputs, options, pack);
  const auto vertex_shader = std::chrono::steady_clock::now() - began;
  // DrawOrder subscripts `packed` without a check, so the indices are checked here, before either
  // mode reads through it.
  if (indices) {
    for (const std::uint64_t i : *indices) {
      base::check(i < packed.size(), "a draw-order index is below the input count");
    }
  }
  // Only a view: `packed` must live until the geometry programs have run.
  const DrawOrder draw{packed, indices};

  std::vector<shader::OutputVertex> out;
  const std::uint32_t mode = regs[REG_GS_CONFIG] & 0xFF;
  if (mode == 0) {
    out = shade_invocations(regs, geometry_unit, draw, options);
  } else if (mode == 2) {
    out = shade_fixed_mode(regs, geometry_unit, draw, options);
  } else {
    // One flag serves the unsupported modes together: after a warning for mode 1, mode 3 stays
    // silent.
    static log::Once once;
    if (once.first()) {
      log::logger("velmor_gpu::raster").warn("geometry shader mode {} is not implemented", mode);
    }
  }

  log_slow_shading({.kind = "geometry",
                    .began = began,
                    .vertex_shader = vertex_shader,
                    .inputs = inputs.size(),
                    .in_order = indices ? indices->size() : 0,
                    .out = out.size(),
                    .vs_entry = vertex_unit.entry_point,
                    .gs_entry = geometry_unit.entry_point,
                    .gs_config = regs[REG_GS_CONFIG],
                    .gs_input_config = regs[REG_GS_INPUT_CONFIG]});
  // The time runs from `began`, so vertex shading counts towards the millisecond too. The report
  // is built only when the switch is on and the call was that slow.
  if (cpu_shade_log() && std::chrono::steady_clock::now() - began >= std::chrono::milliseconds(1)) {
    if (const auto report = shader::geometry_report(geometry_unit)) {
      static auto& diag = log::logger("velmor_gpu::diag");
      diag.info("slow geometry program: {}", *report);
    }
  }
  // No index list, as each triangle already has three vertices of its own.
  return {std::move(out), std::nullopt};
}

}  // namespace velmor::gpu::raster
