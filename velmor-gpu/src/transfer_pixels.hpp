// The pixel work of a display transfer on the CPU, over host copies of the input and output
// images: the tiled halving fast path and the general pixel-by-pixel path.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_set>

#include "velmor-gpu/src/transfer_request.hpp"

namespace velmor::gpu {

// Byte offset of pixel (x, y) of an image `width` pixels wide, linear or in 8x8 tiles.
[[nodiscard]] std::uint64_t pixel_offset(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                         bool tiled, std::uint64_t bytes_per_pixel);

// The request is one the tile-by-tile halving serves: Rgba8 both ways, tiled both ways, not
// flipped, halved both ways, whole tiles, and an input that holds twice the copied extent.
[[nodiscard]] bool takes_fast_path(const DisplayTransferRequest& request);

// Writes the copied area of the output, each output pixel the rounded mean of its input pixels;
// pixels beyond either buffer are skipped. Colours written go into `trace` when given.
void transfer_pixels(const DisplayTransferRequest& request, std::span<const std::uint8_t> input,
                     std::span<std::uint8_t> output, std::unordered_set<std::uint32_t>* trace);

// The fast path when the request takes it and the buffers hold its tiles, else the pixel path.
void transfer_image(const DisplayTransferRequest& request, std::span<const std::uint8_t> input,
                    std::span<std::uint8_t> output, std::unordered_set<std::uint32_t>* trace);

}  // namespace velmor::gpu
