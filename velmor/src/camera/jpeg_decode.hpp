// JPEG pictures through libjpeg-turbo, for camera frames and still pictures.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::camera {

struct DecodedPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels{};  // `channels` bytes a pixel, red first, rows top first
};

// The picture as RGB (channels 3) or RGBA with opaque alpha (channels 4). A picture missing its
// Huffman tables, as webcams send them, decodes with the standard ones. Errors are libjpeg's
// texts, or "it is {w}x{h}" for a side outside 1..max_side.
[[nodiscard]] base::Result<DecodedPicture, std::string> decode_jpeg(
    std::span<const std::uint8_t> jpeg, int channels, std::uint32_t max_side);

}  // namespace velmor::camera
