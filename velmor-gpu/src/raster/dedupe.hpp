// Removing repeated vertices of an indexed draw with generation-stamped buffers indexed by the
// guest index (no hashing, no clearing between draws), and the index lists of GpuInputs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmor-gpu/src/raster/array_draw_scratch.hpp"

namespace velmor::gpu::raster {

inline constexpr std::size_t INITIAL_STAMPS = 4096;

// Fills the scratch's unique list (first-seen order) and position list from little-endian
// indices of 2 bytes (wide) or 1 byte; answers the highest index (0 for no indices).
std::uint32_t dedupe_indices(ArrayDrawScratch& scratch, std::span<const std::uint8_t> index_bytes,
                             bool wide);

// The unique list first .. first + count - 1 (wrapping) of a non-indexed draw, no positions;
// answers the highest index.
std::uint32_t sequential_vertices(ArrayDrawScratch& scratch, std::uint32_t first,
                                  std::uint32_t count);

// Append each index minus `base` (wrapping) as u32.
void extend_indices_u16_rebased(std::span<const std::uint8_t> index_bytes, std::uint32_t base,
                                std::vector<std::uint32_t>& out);
void extend_indices_u8_rebased(std::span<const std::uint8_t> index_bytes, std::uint32_t base,
                               std::vector<std::uint32_t>& out);

}  // namespace velmor::gpu::raster
