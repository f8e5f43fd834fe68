// The hashes that let a repeated draw reuse its shaded vertices: a cheap key over three corner
// vertices, and the fingerprint of everything a draw's shaded vertices depend on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "velmor-gpu/src/state.hpp"

namespace velmor::gpu::shader {
class ShaderUnit;
}

namespace velmor::gpu::raster {

// FNV-1a steps over 32-bit values from (offset basis ^ count ^ entry point) x prime: the four
// words of input register 0 of each probe, in order. The probes are a draw's vertices 0,
// count / 2 and count - 1.
[[nodiscard]] std::uint64_t vertex_cache_key(std::uint32_t entry_point, std::size_t count,
                                             std::span<const VertexInputs, 3> probes);

// vertex_cache_key over a whole list. An empty list is a broken invariant.
[[nodiscard]] std::uint64_t corner_vertex_hash(const shader::ShaderUnit& unit,
                                               std::span<const VertexInputs> inputs);

// FNV-1a 64 over 32-bit values: the entry point, the count, register 0x2BD, the program words,
// the operand descriptors, the float uniforms, the integer uniforms, the boolean uniforms, the
// 22 codes of the draw's output map, then per vertex its input registers 0-3 and every further
// input register the program reads. The register file must reach 0x2BD.
[[nodiscard]] std::uint64_t hash_draw_state(std::span<const std::uint32_t> regs,
                                            const shader::ShaderUnit& unit,
                                            std::span<const VertexInputs> inputs);

}  // namespace velmor::gpu::raster
