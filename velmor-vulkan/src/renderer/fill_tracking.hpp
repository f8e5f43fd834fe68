// What a memory fill repeated on the GPU does to a surface's bookkeeping: whether the filled
// bytes are one pixel value repeated, the clear value of that pixel, and the drawn rows that
// remain once rows [first, end) were cleared.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <optional>
#include <span>

#include "velmor-vulkan/src/renderer/surface.hpp"

namespace velmor::vulkan::renderer {

// Whether the first 12 bytes (all of them when fewer) repeat with period `period`.
[[nodiscard]] bool repeats_with_period(std::span<const std::uint8_t> bytes, std::uint32_t period);

// The clear value of one pixel of the format: RGBA from the colour format's decoding, or the
// 24-bit depth of the depth bytes (2 bytes widened) over 16,777,215 and the stencil byte.
[[nodiscard]] VkClearValue fill_clear_value(const gpu::SurfaceFormat& format,
                                            std::span<const std::uint8_t> pixel);

// Rows [first, end) of a surface were cleared in memory and on the GPU alike: its drawn rows
// shrink at their ends only, and the rows stay recorded as cleared while some remain drawn.
void follow_row_fill(Surface& surface, RowRange filled);

}  // namespace velmor::vulkan::renderer
