// Reuse of shaded vertices by the draw routine: a draw of unshaded inputs that repeats with the
// same program, uniforms and inputs takes the list shaded before, and a fresh list is kept for
// the draws after it.
#pragma once

#include <cstdint>
#include <span>

#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/draw_vertices.hpp"
#include "velmor-gpu/src/raster/shared_vertices.hpp"

namespace velmor::gpu::raster {

// Draws with at least this many inputs take part.
inline constexpr std::size_t REUSED_FROM = 128;

// For Inputs, their shaded list in input order, when reuse applies (the vertex cache on, at
// least REUSED_FROM inputs, no geometry shader, not an overlay draw) and the seen-draw record
// asks for a fingerprint: found in SharedResults, or shaded now and stored there and in the
// VertexCache. Nothing otherwise: the caller shades as usual.
[[nodiscard]] SharedVertices reused_shading(std::span<const std::uint32_t> regs, Gpu& gpu,
                                            const DrawVertices& source);

// Inputs' positions over their shaded list.
[[nodiscard]] DrawVertices with_shaded(const DrawVertices& inputs,
                                       std::span<const shader::OutputVertex> shaded);

}  // namespace velmor::gpu::raster
