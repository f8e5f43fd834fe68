// The two geometry modes of the CPU geometry stage, over the vertex program's packed outputs
// walked in draw order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmor-gpu/src/raster/cpu_shading.hpp"

namespace velmor::gpu::raster {

// The packed outputs of each draw vertex, in draw order (a view; no copies).
struct DrawOrder {
  std::span<const shader::Registers> packed;
  std::optional<IndexList> indices;

  [[nodiscard]] std::size_t size() const { return indices ? indices->size() : packed.size(); }
  [[nodiscard]] const shader::Registers& operator[](std::size_t k) const {
    return indices ? packed[static_cast<std::size_t>((*indices)[k])] : packed[k];
  }
};

// Mode 0: invocations filled from the vertex stream.
[[nodiscard]] std::vector<shader::OutputVertex> shade_invocations(
    std::span<const std::uint32_t> regs, const shader::ShaderUnit& unit, const DrawOrder& draw,
    const ShadingOptions& options);

// Mode 2: fixed primitives written into the geometry program's uniforms.
[[nodiscard]] std::vector<shader::OutputVertex> shade_fixed_mode(
    std::span<const std::uint32_t> regs, const shader::ShaderUnit& unit, const DrawOrder& draw,
    const ShadingOptions& options);

}  // namespace velmor::gpu::raster
