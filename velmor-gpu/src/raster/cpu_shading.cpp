/*
 * Turns a draw's vertices into shaded ones on the CPU. shade_vertices runs the inputs through the
 * vertex program, or hands the whole draw to the geometry stage when the registers select it.
 * cpu_vertices accepts any kind of source and gives a view with an optional index list, shading
 * only unshaded inputs. The shaded_draw_vertices overloads go one step further and gather through
 * that list, so their result is a plain vector in draw order.
 */
#include "velmor-gpu/src/raster/cpu_shading.hpp"

#include <chrono>
#include <type_traits>

#include "velmor-base/src/debug_format.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/raster/gather.hpp"
#include "velmor-gpu/src/raster/geometry_stage.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"
#include "velmor-gpu/src/raster/shading_registers.hpp"
#include "velmor-gpu/src/raster/slow_shading.hpp"
#include "velmor-gpu/src/raster/vertex_stage.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::raster {

namespace {

void trace_first_vertex(std::span<const std::uint32_t> regs, const shader::ShaderUnit& unit,
                        std::span<const shader::Registers> inputs) {
  static auto& log = log::logger("velmor_gpu::raster");
  // Tested before the call because its arguments, such as the uniform count, would otherwise be
  // worked out for every draw.
  if (inputs.empty() || !log.enabled(log::Level::Trace)) return;
  log.trace(
      "vertex shader: entry {}, {} non-zero uniforms, output mask 0x{:X}, first vertex "
      "inputs {}",
      unit.entry_point, nonzero_uniforms(unit), regs[REG_VS_OUTPUT_MASK],
      base::debug(std::span(inputs[0]).first(8)));
}

}  // namespace

ShadedVertices shade_vertices(std::span<const std::uint32_t> regs,
                              const shader::ShaderUnit& vertex_unit,
                              const shader::ShaderUnit& geometry_unit,
                              std::span<const shader::Registers> inputs,
                              std::optional<IndexList> indices, const ShadingOptions& options) {
  // Must come before the trace and the output map, which both index this register.
  base::check(regs.size() > REG_VS_OUTPUT_MASK, "shading reads the whole register file");
  base::add_perf_count(base::PerfCount::VerticesShaded);
  const base::PerfTimer timer(base::PerfTime::VertexShading);
  // Taken before the path is chosen, so the geometry stage can measure from the same start.
  const auto began = std::chrono::steady_clock::now();
  trace_first_vertex(regs, vertex_unit, inputs);
  // Only bits 0-1 count, and only the value 2 selects the geometry stage: a register of 6 does, 3
  // does not.
  if ((regs[REG_GEOMETRY_STAGE] & 3) == 2) {
    return geometry_stage(regs, vertex_unit, geometry_unit, inputs, indices, options, began);
  }
  const shader::OutputMap map = shader::OutputMap::build(
      shader::OutputMap::from_regs(regs), static_cast<std::uint16_t>(regs[REG_VS_OUTPUT_MASK]));
  // Holds map by reference, so it may be used only while this call runs.
  const auto apply = [&map](const shader::Registers& outputs) { return map.apply(outputs); };
  // Each input is shaded once however often the list names it: 4 inputs with indices 0, 1, 2, 2,
  // 1, 3 give 4 vertices here and 6 after gathering.
  ShadedVertices shaded{
      shade_in_input_order<shader::OutputVertex>(vertex_unit, inputs, options, apply), indices};
  log_slow_shading({.kind = "vertex",
                    .began = began,
                    .inputs = inputs.size(),
                    .in_order = indices ? indices->size() : 0,
                    .out = shaded.vertices.size(),
                    .vs_entry = vertex_unit.entry_point,
                    .gs_entry = geometry_unit.entry_point,
                    .gs_config = regs[REG_GS_CONFIG],
                    .gs_input_config = regs[REG_GS_INPUT_CONFIG]});
  return shaded;
}

std::vector<shader::OutputVertex> shaded_draw_vertices(std::span<const std::uint32_t> regs,
                                                       const shader::ShaderUnit& vertex_unit,
                                                       const shader::ShaderUnit& geometry_unit,
                                                       std::span<const shader::Registers> inputs,
                                                       std::optional<IndexList> indices,
                                                       const ShadingOptions& options) {
  ShadedVertices shaded =
      shade_vertices(regs, vertex_unit, geometry_unit, inputs, indices, options);
  // Without a list the vertices are already in draw order, be it from plain inputs or the geometry
  // stage. The explicit move is needed because returning a member would otherwise copy the vector.
  if (!shaded.indices) return std::move(shaded.vertices);
  return gather_output_vertices(0, shaded.indices->size(), shaded.indices, shaded.vertices);
}

std::vector<shader::OutputVertex> shaded_draw_vertices(std::span<const shader::OutputVertex> shaded,
                                                       std::optional<IndexList> indices) {
  // The span does not own its vertices, so the caller gets a copy of its own.
  if (!indices) return {shaded.begin(), shaded.end()};
  return gather_output_vertices(0, indices->size(), indices, shaded);
}

std::optional<CpuVertices> cpu_vertices(std::span<const std::uint32_t> regs,
                                        const DrawVertices& source, const ShadingOptions& options) {
  // Picks a branch at compile time from the type the source holds. The last branch takes every
  // type not named before it, so a new alternative needs a branch of its own unless it too has
  // vertices and positions.
  return std::visit(
      [&](const auto& s) -> std::optional<CpuVertices> {
        using S = std::decay_t<decltype(s)>;
        CpuVertices out;
        if constexpr (std::is_same_v<S, DrawVertices::Inputs>) {
          base::check(s.vertex_unit != nullptr && s.geometry_unit != nullptr,
                      "inputs to shade come with their units");
          ShadedVertices shaded = shade_vertices(regs, *s.vertex_unit, *s.geometry_unit, s.inputs,
                                                 s.positions, options);
          out.owned = std::move(shaded.vertices);
          // Set after the move, so the span points into the buffer out.owned now holds. Moving a
          // vector keeps its buffer, which is why the span stays valid when out is moved to the
          // caller.
          out.vertices = out.owned;
          out.indices = shaded.indices;
        } else if constexpr (std::is_same_v<S, DrawVertices::GpuInputs>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<S, DrawVertices::Shaded>) {
          // Nothing is copied for shaded sources: owned stays empty, and the storage behind the
          // source must outlive the result.
          out.vertices = s.vertices;
        } else {
          out.vertices = s.vertices;
          out.indices = s.positions;
        }
        return out;
      },
      source.source);
}

std::optional<std::vector<shader::OutputVertex>> shaded_draw_vertices(
    std::span<const std::uint32_t> regs, const DrawVertices& source,
    const ShadingOptions& options) {
  std::optional<CpuVertices> cpu = cpu_vertices(regs, source, options);
  if (!cpu) return std::nullopt;
  // Freshly shaded vertices without a list can be handed over as they are. An empty owned means
  // the vertices lie in the source's storage, or that there are none, and the call below then
  // copies or gathers them.
  if (!cpu->indices && !cpu->owned.empty()) return std::move(cpu->owned);
  return shaded_draw_vertices(cpu->vertices, cpu->indices);
}

}  // namespace velmor::gpu::raster
