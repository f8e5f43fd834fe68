// Screen pictures read back from the GPU: the CPU pictures a surface's screen copy became, by
// batch serial, and the visible part of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "velmor-vulkan/src/renderer/surface.hpp"

namespace velmor::vulkan::renderer {

using SharedPicture = std::shared_ptr<const std::vector<std::uint8_t>>;

// A surface's screen copy holds the pictures of at most this many batches.
inline constexpr std::size_t KEPT_SCREEN_PICTURES = 2;

// Where a screen lies in its surface's picture, in guest pixels: the picture is `width` rows
// of `height` pixels (the surface turned), the screen `visible_width` pixels from `x` of the
// last `rows` rows.
struct ScreenCut {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t x = 0;
  std::uint32_t visible_width = 0;
  std::uint32_t rows = 0;
};

// The picture of that serial in the surface's screen copy, shared; null without one.
[[nodiscard]] SharedPicture captured_pixels(std::uint64_t serial, std::span<const Surface> surfaces,
                                            std::size_t index);
// The visible part of a picture made at `scale`: the picture itself when nothing is cut.
[[nodiscard]] SharedPicture crop_pixels(SharedPicture picture, const ScreenCut& cut,
                                        std::uint32_t scale);
// The read-back bytes as the picture of `serial`, alpha made opaque for formats without it;
// the oldest pictures beyond the kept two go.
void keep_screen_picture(ScreenCopy& copy, std::uint64_t serial, std::vector<std::uint8_t> bytes,
                         bool opaque);

}  // namespace velmor::vulkan::renderer
