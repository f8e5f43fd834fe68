// The display-transfer fast path that halves a tiled RGBA8 picture in both directions.
#pragma once

#include <cstdint>
#include <span>

namespace velmor::gpu {

// Halves `source` (tiled RGBA8, `source_width` pixels wide) into `destination` (tiled RGBA8,
// `destination_width` wide) over output_width x output_height pixels, each output channel the
// rounded mean of a 2x2 block. The sizes come from the guest: false, writing nothing, when a
// tile the output needs lies outside either buffer (the caller then takes the general path).
bool downscale_tiled_rgba8(std::span<const std::uint8_t> source, std::uint32_t source_width,
                           std::span<std::uint8_t> destination, std::uint32_t destination_width,
                           std::uint32_t output_width, std::uint32_t output_height);

}  // namespace velmor::gpu
