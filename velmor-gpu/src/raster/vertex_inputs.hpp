// The per-vertex input registers of draws: fetched from the attribute arrays through a fetch
// layout, taken from immediate-mode vertices, or gathered through a position list.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/fetch_layout.hpp"
#include "velmor-gpu/src/state.hpp"

namespace velmor::gpu::raster {

// Replaces `out` with one VertexInputs per unique guest index: the layout's defaults, then
// every loader's record at attribute base + loader offset + stride x index (physical). A
// loader whose records up to the highest index lie in one direct view is decoded in place;
// otherwise each record comes from a view or through GuestMemory::read_bytes.
void fetch_vertex_inputs(const MemoryContext& memory, const FetchLayout& layout,
                         std::uint32_t attribute_base, std::span<const std::uint32_t> unique,
                         std::uint32_t highest, std::vector<VertexInputs>& out);

// One VertexInputs per immediate vertex: slot n of the first `attributes` goes to input
// register (permutation of 0x2BB/0x2BC >> 4n) & 15, a later slot winning; the rest are zero.
[[nodiscard]] std::vector<VertexInputs> immediate_vertex_inputs(
    std::span<const VertexInputs> vertices, std::span<const std::uint32_t> regs,
    std::uint32_t attributes);

// Appends the input of each position, in order. A position at or past the input count is a
// broken invariant.
void gather_vertex_inputs(std::span<const std::uint64_t> positions,
                          std::span<const VertexInputs> inputs, std::vector<VertexInputs>& out);

}  // namespace velmor::gpu::raster
