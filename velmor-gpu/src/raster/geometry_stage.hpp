// The geometry stage on the CPU: the vertex program's packed outputs fed to the geometry
// program from the vertex stream (mode 0) or as fixed primitives in its uniforms (mode 2).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmor-gpu/src/raster/cpu_shading.hpp"

namespace velmor::gpu::raster {

// Three vertices per emitted triangle, in emission order, and no index list. `began` is the
// start of the shading call, for the slow-shading reports.
[[nodiscard]] ShadedVertices geometry_stage(
    std::span<const std::uint32_t> regs, const shader::ShaderUnit& vertex_unit,
    const shader::ShaderUnit& geometry_unit, std::span<const shader::Registers> inputs,
    std::optional<IndexList> indices, const ShadingOptions& options = {},
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now());

// The triangles of a run of fixed primitives (each primitive's attributes go to the float
// uniforms from `start` on), in primitive order. Compiled code first; otherwise each primitive
// alone on a copy of the unit. A primitive that would pass the last uniform gives nothing.
[[nodiscard]] std::vector<shader::OutputVertex> shade_fixed_primitives(
    const shader::ShaderUnit& unit, std::uint32_t start, const shader::OutputMap& map,
    std::span<const std::vector<shader::Vec4>> primitives);

}  // namespace velmor::gpu::raster
