// CPU vertex shading of a draw: every input through the vertex program (and the geometry stage
// when the registers select it), inline or in chunks over the shader pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmor-gpu/src/raster/draw_vertices.hpp"
#include "velmor-gpu/src/shader/output_map.hpp"
#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu {
class ThreadPool;
}

namespace velmor::gpu::shader {
class ShaderUnit;
}

namespace velmor::gpu::raster {

// Set on a thread while a shade-queue chunk job shades: its call then never splits.
inline thread_local bool IN_SHADE_JOB = false;

// Sets IN_SHADE_JOB for its lifetime.
class ShadeJobScope {
 public:
  ShadeJobScope() { IN_SHADE_JOB = true; }
  ~ShadeJobScope() { IN_SHADE_JOB = false; }
  ShadeJobScope(const ShadeJobScope&) = delete;
  ShadeJobScope& operator=(const ShadeJobScope&) = delete;
};

using IndexList = std::span<const std::uint64_t>;

struct ShadedVertices {
  // One per input in input order; with the geometry stage three per triangle instead.
  std::vector<shader::OutputVertex> vertices;
  // The caller's draw-order list, passed through; none after the geometry stage.
  std::optional<IndexList> indices;
};

// Where a call's parallel work runs; the defaults are the process's.
struct ShadingOptions {
  ThreadPool* shader_pool = nullptr;  // nullptr: the shader pool, started on first need
  ThreadPool* group_pool = nullptr;   // nullptr: the caller's own pool, else the default pool
  std::optional<std::size_t> parallel_below;  // nullopt: VELMOR_PARALLEL_VERTICES
};

// The units are read only; the caller has normally prepared both. The index list's entries are
// below the input count.
[[nodiscard]] ShadedVertices shade_vertices(std::span<const std::uint32_t> regs,
                                            const shader::ShaderUnit& vertex_unit,
                                            const shader::ShaderUnit& geometry_unit,
                                            std::span<const shader::Registers> inputs,
                                            std::optional<IndexList> indices,
                                            const ShadingOptions& options = {});

// A draw's unshaded inputs shaded, in draw order (gathered through the index list the result
// carries).
[[nodiscard]] std::vector<shader::OutputVertex> shaded_draw_vertices(
    std::span<const std::uint32_t> regs, const shader::ShaderUnit& vertex_unit,
    const shader::ShaderUnit& geometry_unit, std::span<const shader::Registers> inputs,
    std::optional<IndexList> indices, const ShadingOptions& options = {});

// Already shaded vertices in draw order: gathered through the index list, or a copy.
[[nodiscard]] std::vector<shader::OutputVertex> shaded_draw_vertices(
    std::span<const shader::OutputVertex> shaded, std::optional<IndexList> indices);

// A draw's vertices ready for assembly: shaded, with the index list assembly walks (none after
// the geometry stage, whose output is in draw order). Not copyable: `vertices` may point into
// `owned`.
struct CpuVertices {
  CpuVertices() = default;
  CpuVertices(CpuVertices&&) = default;
  CpuVertices& operator=(CpuVertices&&) = default;
  CpuVertices(const CpuVertices&) = delete;
  CpuVertices& operator=(const CpuVertices&) = delete;
  ~CpuVertices() = default;

  std::vector<shader::OutputVertex> owned;
  std::span<const shader::OutputVertex> vertices;
  std::optional<IndexList> indices;
};

// The CPU's vertices of any source: inputs shaded, shaded lists as they are. Nothing for
// GpuInputs, which only the host GPU can draw.
[[nodiscard]] std::optional<CpuVertices> cpu_vertices(std::span<const std::uint32_t> regs,
                                                      const DrawVertices& source,
                                                      const ShadingOptions& options = {});

// Any source's vertices shaded, in draw order; nothing for GpuInputs.
[[nodiscard]] std::optional<std::vector<shader::OutputVertex>> shaded_draw_vertices(
    std::span<const std::uint32_t> regs, const DrawVertices& source,
    const ShadingOptions& options = {});

}  // namespace velmor::gpu::raster
