// The steps from an RGB frame to the bytes the title receives: flips, the colour effects,
// the RGB565 and YUV 4:2:2 encodings and the trimming crop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmor::core::camera {

// Codes 1 and 3 mirror each row, 2 and 3 reverse the row order; other codes leave the frame.
// `rgb` holds width x height x 3 bytes.
void flip_frame(std::span<std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                std::uint8_t flip);

struct Ycc {
  float y = 0.0f;
  float cb = 0.0f;
  float cr = 0.0f;
};
// One pixel in the camera's colour model, with the effect applied: 1 grey, 2 and 5 sepia,
// 3 all inverted, 4 luma inverted, others none.
[[nodiscard]] Ycc pixel_ycc(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t effect);

// Two little-endian bytes a pixel, in row order. Effect 0 packs the pixel's own colour.
[[nodiscard]] std::vector<std::uint8_t> encode_rgb565(std::span<const std::uint8_t> rgb,
                                                      std::uint8_t effect);
// Y0 Cb Y1 Cr for each pair of pixels from the left of each row; an odd row's last pixel pairs
// with itself. height x 4 x ceil(width / 2) bytes.
[[nodiscard]] std::vector<std::uint8_t> encode_yuv422(std::span<const std::uint8_t> rgb,
                                                      std::uint32_t width, std::uint32_t height,
                                                      std::uint8_t effect);

// Rows y0 to y1 - 1 of the buffer (row r at r x stride), bytes 2 x0 to 2 x1 - 1 of each; what
// lies past the buffer's end is left out.
[[nodiscard]] std::vector<std::uint8_t> crop_rows(std::span<const std::uint8_t> buffer,
                                                  std::size_t stride, std::uint32_t x0,
                                                  std::uint32_t x1, std::uint32_t y0,
                                                  std::uint32_t y1);

}  // namespace velmor::core::camera
