// RGBA8 pictures of replacement textures: halving, the chain of smaller levels the renderer
// samples, and the opacity check of decoded pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmor::gpu::pack {

// Four bytes a pixel (red first), rows top first.
struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct MipLevel {
  std::uint64_t offset = 0;  // bytes into the chain's buffer
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Every level one after another in one buffer, level 0 first.
struct MipChain {
  std::vector<std::uint8_t> pixels;
  std::vector<MipLevel> levels;
  std::uint32_t width = 0;  // of level 0
  std::uint32_t height = 0;

  [[nodiscard]] std::size_t level_count() const { return levels.size(); }
};

// Half the size, each side rounded down but at least 1; each output pixel weighs the colours of
// its (up to) four source pixels by their alpha.
[[nodiscard]] RgbaPicture halve_picture(const RgbaPicture& picture);

// Halves the picture until neither side exceeds `largest_side` (taken as at least 1), then
// appends halved levels down to 1 x 1.
[[nodiscard]] MipChain build_mip_chain(std::uint32_t width, std::uint32_t height,
                                       std::vector<std::uint8_t> pixels,
                                       std::uint32_t largest_side);

// Whether some whole pixel's fourth byte is not 255; `bytes_per_pixel` is at least 4.
[[nodiscard]] bool any_pixel_not_opaque(std::span<const std::uint8_t> pixels,
                                        std::size_t bytes_per_pixel);

}  // namespace velmor::gpu::pack
