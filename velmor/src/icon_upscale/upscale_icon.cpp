// The icon upscaler's stages in order.
#include "velmor/src/icon_upscale/upscale_icon.hpp"

#include "velmor/src/icon_upscale/edge_smooth.hpp"
#include "velmor/src/icon_upscale/icon_double.hpp"
#include "velmor/src/icon_upscale/lanczos.hpp"

namespace velmor::icon_upscale {

// Checks the byte count, then feeds each stage the whole image of the one before: a 48 pixel icon
// is doubled to 192, resampled to 256, smoothed and sharpened.
std::optional<RgbaImage> upscale_icon(std::span<const std::uint8_t> rgba, std::uint32_t side) {
  // Multiplied in 64 bits: in 32 a side of 65536 would wrap to 0.
  if (side == 0 || rgba.size() != std::uint64_t{side} * side * 4) return std::nullopt;
  RgbaImage image{side, side, {rgba.begin(), rgba.end()}};
  image = double_icon(double_icon(image));
  image = resize_lanczos3(image, UPSCALED_SIDE, UPSCALED_SIDE);
  for (int pass = 0; pass < 3; ++pass) image = edge_smooth_pass(image);
  return sharpen_icon(image, 0.55F, 4.0F);
}

}  // namespace velmor::icon_upscale
