// Where every draw enters the software rasteriser: array draws from the vertex buffers in guest
// memory (register 0x22E, or 0x22F indexed) and immediate-mode draws from the attribute data
// registers.
#pragma once

#include <cstdint>
#include <string>

#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/fetch_layout.hpp"

namespace velmor::gpu::raster {

// The largest vertex count of one array draw.
inline constexpr std::uint32_t MAX_DRAW_VERTICES = 65536;

// Draws from the Gpu's registers, vertex buffers and fixed attributes; the units are already
// prepared. Answers register 0x228's count when the draw was handled (drawn, dropped by the
// bottom-screen rules or queued) and 0 for a count of 0 or above MAX_DRAW_VERTICES.
std::uint32_t draw_arrays(Gpu& gpu, const MemoryContext& memory, bool indexed,
                          bool may_shade_ahead);

// Draws the Gpu's pending immediate-mode vertices and empties their list; counts the draw and
// its vertices in the Gpu's statistics itself.
void draw_immediate(Gpu& gpu, const MemoryContext& memory);

// The loaders of the trace line: "[(offset, stride, record size), ...]" in decimal.
[[nodiscard]] std::string loader_triples(const FetchLayout& layout);

}  // namespace velmor::gpu::raster
